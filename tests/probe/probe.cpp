// Test- and benchmark-only module: what Python cannot reach through the package itself.
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

// pybind11's fixed cost of a call, for the benchmark's floor rows.
struct Floor {
    bool field = false;
    void nothing() const {}
};

} // namespace

PYBIND11_MODULE(_probe, m, py::multiple_interpreters::not_supported()) {
    py::class_<Floor>(m, "Floor")
        .def(py::init<>())
        .def("nothing", &Floor::nothing)
        .def_readonly("field", &Floor::field);
}
