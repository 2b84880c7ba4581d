/*
 * Builds the _time extension module, binding Stopwatch, Timeout and TimeStamp to Python. Stopwatch
 * gets chainable start and stop, number conversions and comparisons against seconds. Timeout
 * inherits all of these and adds its limit checks. TimeStamp exposes its broken-down fields and
 * compares by Unix seconds. Native trace registration is completed before any class is bound.
 */
#include "binding/bound_class.hpp"
#include "binding/unwind_safe_object.hpp"
#include "error_report/native_trace.hpp"
#include "time/time_casters.hpp"
#include "time/truncate_toward_zero.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

namespace py = pybind11;

namespace quillet {
namespace {

void bind_stopwatch(py::module_ &m) {
    // start and stop return *this, and under this policy the result refers to the same C++
    // instance rather than a copy, keeping the instance it came from alive.
    constexpr auto same_object = py::return_value_policy::reference_internal;
    // Elapsed is compared as a plain double, so an unstarted watch compares as -1.0 and int() of
    // it gives -1.
    bound_class<Stopwatch>(m, "Stopwatch")
        .def_init<>()
        .def("start", &Stopwatch::start, same_object)
        .def("stop", &Stopwatch::stop, same_object)
        .def("__int__", [](const Stopwatch &s) { return truncate_toward_zero<std::int32_t>(s.elapsed()); })
        .def("__float__", &Stopwatch::elapsed)
        .def("__gt__", [](const Stopwatch &s, double seconds) { return s.elapsed() > seconds; })
        .def("__ge__", [](const Stopwatch &s, double seconds) { return s.elapsed() >= seconds; })
        .def("__lt__", [](const Stopwatch &s, double seconds) { return s.elapsed() < seconds; })
        .def("__le__", [](const Stopwatch &s, double seconds) { return s.elapsed() <= seconds; })
        .def("__eq__", [](const Stopwatch &s, double seconds) { return s.elapsed() == seconds; })
        .def_property_readonly("elapsed", &Stopwatch::elapsed)
        .def_readonly("running", &Stopwatch::running);
}

void bind_timeout(py::module_ &m) {
    // Stopwatch is given as the base, so its methods and comparisons also work on a Timeout; the
    // limit arrives as a 32-bit integer and is widened to the double limit.
    bound_class<Timeout, Stopwatch>(m, "Timeout")
        .def_init<std::int32_t>(py::arg("timeout"))
        .def_property_readonly("timed_out", &Timeout::timed_out)
        .def("check", &Timeout::check);
}

// A comparison of Unix seconds by Compare. It declines operands that are neither time stamps
// nor numbers, so that Python asks the other operand or reports the comparison as unsupported.
// The operand is held across the Python code of its conversion: a caller may pass it on without
// a reference of its own (a weak proxy does), and that code may drop every other one.
template <typename Compare>
auto compares_unix() {
    return [](const TimeStamp &self, py::handle passed) -> py::object {
        const unwind_safe_object operand = py::reinterpret_borrow<py::object>(passed);
        const auto other = to_unix(operand);
        // NotImplemented is returned, not raised, so == against a string ends in False, while <
        // against one raises TypeError.
        if (!other) {
            return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        }
        // E.g. unix 10.5 against the int 10 runs Compare()(10.5, 10.0), so __gt__ gives True and
        // __eq__ gives False.
        return py::bool_(Compare()(self.unix, *other));
    };
}

void bind_time_stamp(py::module_ &m) {
    // Only ==, < and > are bound. The tz and format defaults are Python strings made from the C++
    // constants when the module is bound.
    bound_class<TimeStamp>(m, "TimeStamp")
        .def_init<double, const std::string &>(py::arg("stamp"),
                                               py::arg("tz") = py::str(default_time_zone))
        .def("stamp", &TimeStamp::stamp, py::arg("format") = py::str(default_stamp_format))
        .def_readonly("year", &TimeStamp::year)
        .def_readonly("month", &TimeStamp::month)
        .def_readonly("day", &TimeStamp::day)
        .def_readonly("hour", &TimeStamp::hour)
        .def_readonly("minute", &TimeStamp::minute)
        .def_readonly("second", &TimeStamp::second)
        .def_readonly("decisecond", &TimeStamp::decisecond)
        .def_readonly("centisecond", &TimeStamp::centisecond)
        .def_readonly("millisecond", &TimeStamp::millisecond)
        .def_readonly("microsecond", &TimeStamp::microsecond)
        .def_readonly("unix", &TimeStamp::unix)
        .def_readonly("ISO", &TimeStamp::ISO)
        .def("__float__", [](const TimeStamp &s) { return s.unix; })
        .def("__int__", &TimeStamp::whole_seconds)
        .def("__repr__", &TimeStamp::repr)
        .def("__eq__", compares_unix<std::equal_to<>>())
        .def("__lt__", compares_unix<std::less<>>())
        .def("__gt__", compares_unix<std::greater<>>());
}

void bind_time_module(py::module_ &m) {
    error_report::complete_native_trace_registration();
    bind_stopwatch(m);
    bind_timeout(m);
    bind_time_stamp(m);
}

} // namespace
} // namespace quillet

PYBIND11_MODULE(_time, m, py::multiple_interpreters::not_supported()) {
    quillet::bind_time_module(m);
}
