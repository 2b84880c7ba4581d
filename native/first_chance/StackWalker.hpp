#pragma once

#include <cstddef>
#include <cstdint>

namespace quillet::first_chance {

// Collects the raw return addresses of the calling thread's stack. It takes libunwind's
// backtrace when the system has the library (an order of magnitude faster, thanks to its
// per-thread cache of unwind rules) and otherwise the unwinder of libgcc. libunwind is loaded
// with dlopen and local binding because linking it would replace libgcc's unwinder, which
// exception handling itself uses.
class StackWalker {
public:
    StackWalker() noexcept;

    // As quillet_fc_capture.
    std::size_t capture(const void *raise_site, std::uintptr_t *return_addresses,
                        std::size_t capacity) const noexcept;

private:
    using backtrace_function = int (*)(void **buffer, int size);
    // Never closed: see Immortal.
    backtrace_function libunwind_backtrace_ = nullptr;

    std::size_t walk(std::uintptr_t *return_addresses, std::size_t capacity) const noexcept;
};

} // namespace quillet::first_chance
