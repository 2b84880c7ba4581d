#pragma once

// Every translation unit that converts the _time classes between Python and C++ includes
// this, so that all of them refuse instances that were never constructed.

#include "binding/constructed_caster.hpp"
#include "time/Stopwatch.hpp"
#include "time/TimeStamp.hpp"
#include "time/Timeout.hpp"

namespace pybind11::detail {
template <>
class type_caster<quillet::Stopwatch> : public quillet::constructed_caster<quillet::Stopwatch> {};
template <>
class type_caster<quillet::Timeout> : public quillet::constructed_caster<quillet::Timeout> {};
template <>
class type_caster<quillet::TimeStamp> : public quillet::constructed_caster<quillet::TimeStamp> {};
} // namespace pybind11::detail
