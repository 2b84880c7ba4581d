/*
 * Collects the calling thread's return addresses. It uses libunwind's unw_backtrace when the
 * constructor's dlopen finds it, and otherwise libgcc's _Unwind_Backtrace, with collect_frame
 * filling a LibgccWalk. capture then drops the frames above raise_site by finding its address and
 * moving the rest to the front. A full buffer comes back untrimmed, so the caller retries with
 * more room.
 */
#include "first_chance/StackWalker.hpp"

#include <dlfcn.h>
#include <unwind.h>

#include <algorithm>
#include <climits>

namespace quillet::first_chance {
namespace {

struct LibgccWalk {
    std::uintptr_t *return_addresses;
    std::size_t capacity;
    std::size_t count;
};

// Stops at a zero instruction pointer or a full buffer. A full buffer gives count == capacity,
// which capture reads as possibly cut short.
_Unwind_Reason_Code collect_frame(_Unwind_Context *context, void *argument) {
    auto &walk = *static_cast<LibgccWalk *>(argument);
    const std::uintptr_t address = _Unwind_GetIP(context);
    if (address == 0 || walk.count == walk.capacity) {
        return _URC_END_OF_STACK;
    }
    walk.return_addresses[walk.count++] = address;
    return _URC_NO_REASON;
}

} // namespace

StackWalker::StackWalker() noexcept {
    if (void *library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL)) {
        libunwind_backtrace_ =
            reinterpret_cast<backtrace_function>(dlsym(library, "unw_backtrace"));
    }
}

std::size_t StackWalker::walk(std::uintptr_t *return_addresses,
                              std::size_t capacity) const noexcept {
    if (libunwind_backtrace_ != nullptr) {
        // unw_backtrace takes an int size, so a larger capacity is clamped to INT_MAX. A negative
        // result counts as no frames.
        const int size = static_cast<int>(std::min<std::size_t>(capacity, INT_MAX));
        const int count = libunwind_backtrace_(reinterpret_cast<void **>(return_addresses), size);
        return count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    LibgccWalk walk{return_addresses, capacity, 0};
    _Unwind_Backtrace(&collect_frame, &walk);
    return walk.count;
}

std::size_t StackWalker::capture(const void *raise_site, std::uintptr_t *return_addresses,
                                 std::size_t capacity) const noexcept {
    const std::size_t count = walk(return_addresses, capacity);
    if (count == capacity) {
        // Possibly cut short, and the frames to drop are not known yet: the caller asks again.
        return capacity;
    }
    // Drop the frames of the capture, the handlers, the dispatch and the throw hook.
    const auto site = reinterpret_cast<std::uintptr_t>(raise_site);
    std::uintptr_t *const end = return_addresses + count;
    std::uintptr_t *const first = std::find(return_addresses, end, site);
    if (raise_site == nullptr || first == end) {
        return count;
    }
    // Example: with ten addresses and the site at index 3, seven remain, starting with the site. A
    // forward copy to the front is well defined here, since the destination starts before the
    // source.
    std::copy(first, end, return_addresses);
    return static_cast<std::size_t>(end - first);
}

} // namespace quillet::first_chance
