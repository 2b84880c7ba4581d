// The C interface of the layer: everything a module reaches of it goes through these functions.
#include "first_chance/first_chance.h"

#include "first_chance/HandlerList.hpp"
#include "first_chance/Immortal.hpp"
#include "first_chance/SourceLines.hpp"
#include "first_chance/StackWalker.hpp"

namespace quillet::first_chance {
namespace {

// Constant-initialised, so a module may add its handler from its earliest load-time initializer.
HandlerList handler_list;

// Per thread and for the whole process, not per module: a throw inside any module's handler
// would otherwise reach the other modules' handlers again, and through them the first one.
thread_local bool inside_dispatch = false;

class DispatchScope {
public:
    DispatchScope() noexcept { inside_dispatch = true; }
    ~DispatchScope() { inside_dispatch = false; }
    DispatchScope(const DispatchScope &) = delete;
    DispatchScope &operator=(const DispatchScope &) = delete;
};

const StackWalker &stack_walker() {
    static Immortal<StackWalker> walker;
    return walker.get();
}

SourceLines &source_lines() {
    static Immortal<SourceLines> lines;
    return lines.get();
}

} // namespace
} // namespace quillet::first_chance

using namespace quillet::first_chance;

extern "C" int quillet_fc_add_handler(quillet_fc_handler handler) {
    return handler != nullptr && handler_list.add(handler) ? 0 : -1;
}

extern "C" void quillet_fc_dispatch(const quillet_fc_record *record) {
    if (record == nullptr || inside_dispatch) {
        return;
    }
    const DispatchScope scope;
    handler_list.call_newest_first(*record);
}

extern "C" size_t quillet_fc_capture(const void *raise_site, uintptr_t *return_addresses,
                                     size_t capacity) {
    if (return_addresses == nullptr || capacity == 0) {
        return 0;
    }
    return stack_walker().capture(raise_site, return_addresses, capacity);
}

extern "C" void quillet_fc_lookup(const uintptr_t *return_addresses, size_t count,
                                  quillet_fc_source_line *lines) {
    if (return_addresses == nullptr || lines == nullptr) {
        return;
    }
    source_lines().lookup(return_addresses, count, lines);
}
