// Test-only module whose one load-time initializer, of the default priority like the modules'
// own load-time data, throws: the registration ran before it when the throw left a trace. Kept
// apart from _probe, whose first translation the benchmark times cold.
#include "error_report/native_trace.hpp"

#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace {

const std::string trace_at_load = [] {
    try {
        throw std::runtime_error("at load"); // throw site: load
    } catch (const std::exception &) {
    }
    std::string trace;
    quillet::error_report::take_pending_trace(trace);
    return trace;
}();

} // namespace

PYBIND11_MODULE(_load_order, m, py::multiple_interpreters::not_supported()) {
    quillet::error_report::complete_native_trace_registration();
    m.def("trace_at_load", [] { return py::bytes(trace_at_load); });
}
