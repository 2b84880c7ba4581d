// Test- and benchmark-only module: what Python cannot reach through the package itself. Built
// with the package's own CMake function, so it carries the native error reporting as every
// module of the package does. Lines marked "throw site" are looked up by the tests.
#include "error_report/native_trace.hpp"
#include "first_chance/first_chance.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

namespace py = pybind11;
using quillet::error_report::take_pending_trace;

namespace {

// pybind11's fixed cost of a call, for the benchmark's floor rows.
struct Floor {
    bool field = false;
    void nothing() const {}
};

py::bytes pending_trace() {
    std::string trace;
    take_pending_trace(trace);
    return py::bytes(trace);
}

[[noreturn]] void fail(const std::string &text) {
    throw std::runtime_error(text); // throw site: fail
}

// Native frames between the bound function and the throw, as real code has them.
[[gnu::noinline]] void fail_at_depth(int depth, const std::string &text) {
    if (depth > 0) {
        fail_at_depth(depth - 1, text);
        std::atomic_signal_fence(std::memory_order_seq_cst); // keeps the call from being a jump
        return;
    }
    throw std::runtime_error(text); // throw site: depth
}

// Made without a throw, as std::make_exception_ptr makes it: the rethrow is its first raise.
[[noreturn]] void fail_made_without_throw(const std::string &text) {
    std::rethrow_exception(std::make_exception_ptr(std::runtime_error(text))); // throw site: made
}

void throw_and_catch() {
    try {
        throw std::logic_error("handled natively"); // throw site: caught
    } catch (const std::logic_error &) {
    }
}

void raise_python_error() {
    PyErr_SetString(PyExc_TimeoutError, "The operation timed out.");
    throw py::error_already_set(); // throw site: python error
}

// The trace pending on a fresh native thread after a throw there, and the caller's afterwards.
std::pair<py::bytes, py::bytes> trace_on_native_thread() {
    std::string thread_trace;
    {
        py::gil_scoped_release release;
        std::thread thread([&thread_trace] {
            throw_and_catch();
            take_pending_trace(thread_trace);
        });
        thread.join();
    }
    return {py::bytes(thread_trace), pending_trace()};
}

[[gnu::noinline]] void dispatch_from_here(quillet_fc_record &record) {
    record.raise_site = __builtin_return_address(0);
    quillet_fc_dispatch(&record);
}

// Raises a hand-made record of a C++ throw of std::runtime_error through the process-wide
// dispatch, with the given code, parameter count and magic, and returns the trace it left.
py::bytes dispatch_record(std::uint32_t code, std::uint32_t parameter_count,
                          std::uintptr_t magic) {
    const std::runtime_error thrown("hand-made");
    quillet_fc_record record{};
    record.code = code;
    record.parameter_count = parameter_count;
    record.parameters[0] = magic;
    record.parameters[1] = reinterpret_cast<std::uintptr_t>(&thrown);
    record.parameters[2] = reinterpret_cast<std::uintptr_t>(&typeid(thrown));
    dispatch_from_here(record);
    return pending_trace();
}

std::atomic<int> throwing_handler_calls{0};

void throwing_handler(const quillet_fc_record *) noexcept {
    ++throwing_handler_calls;
    try {
        throw std::runtime_error("inside a handler");
    } catch (const std::exception &) {
    }
}

// Adds a handler that throws on every call (never removed: run it in a child process), throws
// once, and returns how often the handler ran.
int handler_calls_after_one_throw() {
    quillet_fc_add_handler(&throwing_handler);
    throwing_handler_calls = 0;
    throw_and_catch();
    return throwing_handler_calls;
}

} // namespace

PYBIND11_MODULE(_probe, m, py::multiple_interpreters::not_supported()) {
    quillet::error_report::complete_native_trace_registration();

    py::class_<Floor>(m, "Floor")
        .def(py::init<>())
        .def("nothing", &Floor::nothing)
        .def_readonly("field", &Floor::field);

    m.def("fail", [](py::bytes text) { fail(text); });
    m.def("fail_with_int", [] { throw 42; }); // throw site: int
    m.def("fail_out_of_range", [] { return std::vector<int>(2).at(5); });
    m.def("fail_at_depth", [](int depth, const std::string &text) { fail_at_depth(depth, text); });
    m.def("fail_without_gil", [](int depth, const std::string &text) {
        py::gil_scoped_release release;
        fail_at_depth(depth, text);
    });
    m.def("fail_made_without_throw", [](py::bytes text) { fail_made_without_throw(text); });
    m.def("throw_and_catch", &throw_and_catch);
    m.def("raise_python_error", &raise_python_error);
    m.def("pending_trace", &pending_trace);
    m.def("trace_on_native_thread", &trace_on_native_thread);
    m.def("dispatch_record", &dispatch_record);
    m.def("handler_calls_after_one_throw", &handler_calls_after_one_throw);
    m.def("trim", [](const std::string &text) { return quillet::error_report::trim(text); });
}
