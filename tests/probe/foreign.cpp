// Test- and benchmark-only module playing a third-party wheel: plain pybind11, the shared C++
// runtime, none of the package's build flags or native error reporting. It shares pybind11's
// interpreter-wide state, and so the exception translator list, with the package's modules.
#include <pybind11/pybind11.h>

#include <atomic>
#include <exception>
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

} // namespace

PYBIND11_MODULE(_foreign, m) {
    m.def("numbers", [] { return py::make_iterator(numbers.begin(), numbers.end()); });
    m.def("at", [](std::size_t index) { return numbers.at(index); });
    m.def("fail_at_depth", &fail_at_depth);
    m.def("fail_made_without_throw", &fail_made_without_throw);
}
