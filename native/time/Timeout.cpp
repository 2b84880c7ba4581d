/*
 * A Stopwatch that starts in its constructor and is measured against a limit in seconds; check()
 * turns a reached limit into Python's TimeoutError.
 */
#include "time/Timeout.hpp"

#include "binding/python_call.hpp"

#include <pybind11/pybind11.h>

namespace quillet {

Timeout::Timeout(double limit) : timeout(limit) {
    start();
}

bool Timeout::timed_out() const {
    if (elapsed() == no_time) {
        return false;
    }
    return elapsed() >= timeout;
}

void Timeout::check() const {
    if (timed_out()) {
        interpreter_call(
            [] { pybind11::set_error(PyExc_TimeoutError, "The operation timed out."); });
        throw_python_error();
    }
}

} // namespace quillet
