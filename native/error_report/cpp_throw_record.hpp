#pragma once

#include <cstdint>

namespace quillet::error_report {

// The record of a C++ throw, as the throw hook raises it: this code, at least three parameters,
// the first one this magic value, then the thrown object and its std::type_info. A record that
// differs in any of these comes from something else and is none of the handler's business.
constexpr std::uint32_t cpp_throw_code = 0xE06D7363;
constexpr std::uintptr_t cpp_throw_magic = 0x19930520;
constexpr std::uint32_t cpp_throw_parameters = 3;

} // namespace quillet::error_report
