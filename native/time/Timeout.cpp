#include "time/Timeout.hpp"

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
        pybind11::set_error(PyExc_TimeoutError, "The operation timed out.");
        throw pybind11::error_already_set();
    }
}

} // namespace quillet
