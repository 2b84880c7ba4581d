/*
 * Times one interval in seconds on the steady clock. start() records a reading and sets running,
 * stop() records a second reading, and elapsed() subtracts the start from the stop reading, or
 * from the current reading while running.
 */
#include "time/Stopwatch.hpp"

#include <chrono>

namespace quillet {
namespace {

double steady_seconds() {
    const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch);
    return static_cast<double>(nanoseconds.count()) / 1000000000.0;
}

} // namespace

Stopwatch &Stopwatch::start() {
    const double now = steady_seconds();
    running = true;
    stop_time = no_time;
    start_time = now;
    return *this;
}

Stopwatch &Stopwatch::stop() {
    const double now = steady_seconds();
    running = false;
    stop_time = now;
    return *this;
}

double Stopwatch::elapsed() const {
    // A watch that was never started gives back the no_time marker itself, -1.0, even after
    // stop().
    if (start_time == no_time) {
        return no_time;
    }
    if (!running) {
        return stop_time - start_time;
    }
    return steady_seconds() - start_time;
}

} // namespace quillet
