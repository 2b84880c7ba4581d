// Test- and benchmark-only module playing a third-party wheel: plain pybind11, the shared C++
// runtime, none of the package's build flags or native error reporting. The package's modules
// must leave its exceptions, its runtime's state and its speed as they are without them.
#include <pybind11/iostream.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

const std::vector<int> numbers{1, 2, 3};

[[gnu::noinline]] void fail_at_depth(int depth, const std::string &text) {
    if (depth > 0) {
        fail_at_depth(depth - 1, text);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return;
    }
    throw std::runtime_error(text);
}

[[noreturn]] void fail_made_without_throw(const std::string &text) {
    std::rethrow_exception(std::make_exception_ptr(std::runtime_error(text)));
}

// One exception of each kind that pybind11 maps to a Python type of its own.
void fail_with(const std::string &kind) {
    if (kind == "out_of_range") {
        numbers.at(7);
    } else if (kind == "overflow_error") {
        throw std::overflow_error(kind);
    } else if (kind == "bad_alloc") {
        throw std::bad_alloc();
    } else if (kind == "value_error") {
        throw py::value_error(kind);
    } else if (kind == "stop_iteration") {
        throw py::stop_iteration(kind);
    } else if (kind == "cast") {
        py::str(kind).cast<int>();
    }
}

// Writes text to std::cerr, redirected into the Python stream, and returns what the stream got
// at once: std::cerr flushes after each write only while its C++ runtime counts no exception
// in flight.
py::object write_to_cerr(const py::object &stream, const std::string &text) {
    const py::scoped_estream_redirect redirect(std::cerr, stream);
    std::cerr << text;
    return stream.attr("getvalue")();
}

} // namespace

PYBIND11_MODULE(_foreign, m) {
    m.def("numbers", [] { return py::make_iterator(numbers.begin(), numbers.end()); });
    m.def("at", [](std::size_t index) { return numbers.at(index); });
    m.def("fail_at_depth", &fail_at_depth);
    m.def("fail_made_without_throw", &fail_made_without_throw);
    m.def("fail_with", &fail_with);
    m.def("uncaught_exceptions", [] { return std::uncaught_exceptions(); });
    m.def("write_to_cerr", &write_to_cerr);
}
