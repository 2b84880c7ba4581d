#pragma once

#include <cstdint>

namespace quillet::error_report {

// The record of a C++ throw, as the native runtime of Windows raises it and as the throw hook
// raises it here: this code, at least three parameters, the first one this magic value, then
// the thrown object and its std::type_info.
constexpr std::uint32_t cpp_throw_code = 0xE06D7363;
constexpr std::uintptr_t cpp_throw_magic = 0x19930520;
constexpr std::uint32_t cpp_throw_parameters = 3;

} // namespace quillet::error_report
