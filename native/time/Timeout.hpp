#pragma once

#include "time/Stopwatch.hpp"

namespace quillet {

// A Stopwatch that starts when it is made and carries a limit in seconds.
class Timeout : public Stopwatch {
    double timeout;

public:
    explicit Timeout(double limit);

    // Whether the elapsed time has reached the limit.
    bool timed_out() const;
    // Raises Python's TimeoutError once the limit is reached.
    void check() const;
};

} // namespace quillet
