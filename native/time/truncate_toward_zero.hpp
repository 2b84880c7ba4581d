#pragma once

#include <cmath>
#include <limits>

namespace quillet {

// value truncated toward zero into Int; what does not fit (NaN and infinities included) becomes
// Int's lowest value, where a plain cast would be undefined behaviour.
template <typename Int>
Int truncate_toward_zero(double value) {
    // Both bounds are powers of two, exact as doubles.
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double above_highest = -lowest;
    const double whole = std::trunc(value);
    if (whole >= lowest && whole < above_highest) {
        return static_cast<Int>(whole);
    }
    return std::numeric_limits<Int>::min();
}

} // namespace quillet
