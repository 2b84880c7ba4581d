#pragma once

namespace quillet {

// Measures one interval on the monotonic clock, in seconds. Deliberately not polymorphic:
// start() and stop() on a Timeout must come back as a Stopwatch view, which pybind11 only
// does for a type it cannot look through.
class Stopwatch {
public:
    // Marks a time not recorded; no clock reading equals it.
    static constexpr double no_time = -1.0;

private:
    double start_time = no_time;
    double stop_time = no_time;

public:
    bool running = false;

    Stopwatch &start();
    Stopwatch &stop();
    double elapsed() const;
};

} // namespace quillet
