#pragma once

#include "binding/unwind_safe_object.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillet {

// The zone a TimeStamp is broken down in when the caller names none.
extern const std::string default_time_zone;
// The strftime pattern of TimeStamp::stamp when the caller gives none.
inline constexpr const char *default_stamp_format = "%Y-%m-%d %H:%M:%S";

// One Unix time broken down into calendar fields of a named zone, computed once through
// Python's datetime and pytz. Read-only after construction.
class TimeStamp {
public:
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    std::int32_t hour = 0;
    std::int32_t minute = 0;
    std::int32_t second = 0;
    std::int32_t decisecond = 0;
    std::int32_t centisecond = 0;
    std::int32_t millisecond = 0;
    std::int32_t microsecond = 0;
    std::string ISO;
    // Held across the constructor's calls into Python.
    unwind_safe_object datetime_object;
    double unix;

    TimeStamp(double stamp, const std::string &tz);

    // The datetime's strftime(format), returned as strftime gives it.
    pybind11::object stamp(std::string format) const;
    // The Unix time truncated toward zero.
    std::int64_t whole_seconds() const;
    std::string repr() const;
};

// The Unix seconds a TimeStamp is compared with: another stamp's, or an int's or a float's
// value. Nothing for any other operand, so that the comparison can decline it.
std::optional<double> to_unix(pybind11::handle operand);

} // namespace quillet
