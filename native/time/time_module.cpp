#include "binding/constructed_caster.hpp"
#include "error_report/native_trace.hpp"
#include "time/Stopwatch.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>

namespace pybind11::detail {
template <>
class type_caster<quillet::Stopwatch> : public quillet::constructed_caster<quillet::Stopwatch> {};
} // namespace pybind11::detail

namespace py = pybind11;

namespace quillet {
namespace {

// Truncates toward zero; what does not fit (NaN included) becomes the lowest value, as a
// plain cast would be undefined behaviour there.
std::int32_t truncate_to_int32(double value) {
    constexpr double above_max = 2147483648.0;
    constexpr double below_min = -2147483649.0;
    if (value > below_min && value < above_max) {
        return static_cast<std::int32_t>(value);
    }
    return std::numeric_limits<std::int32_t>::min();
}

void bind_stopwatch(py::module_ &m) {
    constexpr auto same_object = py::return_value_policy::reference_internal;
    py::class_<Stopwatch>(m, "Stopwatch")
        .def(py::init<>())
        .def("start", &Stopwatch::start, same_object)
        .def("stop", &Stopwatch::stop, same_object)
        .def("__int__", [](const Stopwatch &s) { return truncate_to_int32(s.elapsed()); })
        .def("__float__", &Stopwatch::elapsed)
        .def("__gt__", [](const Stopwatch &s, double seconds) { return s.elapsed() > seconds; })
        .def("__ge__", [](const Stopwatch &s, double seconds) { return s.elapsed() >= seconds; })
        .def("__lt__", [](const Stopwatch &s, double seconds) { return s.elapsed() < seconds; })
        .def("__le__", [](const Stopwatch &s, double seconds) { return s.elapsed() <= seconds; })
        .def("__eq__", [](const Stopwatch &s, double seconds) { return s.elapsed() == seconds; })
        .def_property_readonly("elapsed", &Stopwatch::elapsed)
        .def_readonly("running", &Stopwatch::running);
}

void bind_time_module(py::module_ &m) {
    error_report::complete_native_trace_registration();
    bind_stopwatch(m);
}

} // namespace
} // namespace quillet

PYBIND11_MODULE(_time, m, py::multiple_interpreters::not_supported()) {
    quillet::bind_time_module(m);
}
