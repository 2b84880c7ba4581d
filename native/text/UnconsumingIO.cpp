#include "text/UnconsumingIO.hpp"

#include <cstdint>
#include <utility>

namespace py = pybind11;

namespace quillet {
namespace {

py::object readable_stream(py::object stream) {
    if (PyUnicode_Check(stream.ptr())) {
        // Imported on every such construction: the interpreter's module table is the cache.
        return py::module_::import("io").attr("StringIO")(stream);
    }
    return stream;
}

// A new str decoded strictly, so that invalid UTF-8 fails before the stream is touched.
py::str decoded_text(std::string_view text) {
    PyObject *const decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

} // namespace

UnconsumingIO::UnconsumingIO(py::object stream) : stream(readable_stream(std::move(stream))) {}

void UnconsumingIO::write(std::string_view text) const {
    const py::str decoded = decoded_text(text);
    stream.attr("write")(decoded);
}

void UnconsumingIO::write(const py::bytes &data) const {
    py::object text = data.attr("decode")("utf-8", "ignore");
    if (!PyUnicode_Check(text.ptr())) {
        // Only a bytes subclass overriding decode gets here.
        text = py::str(text);
    }
    write(py::cast<std::string_view>(text));
}

std::string_view UnconsumingIO::read(const py::object &size) {
    drain();
    if (size.is_none()) {
        return buffer;
    }
    // Converted after the drain, so that a refused size leaves the drained data in the buffer.
    // The conversion can run Python code that reads through this object as well, so the view
    // of the buffer is taken only afterwards.
    const auto count = py::cast<std::uint64_t>(size);
    const std::string_view whole = buffer;
    return count >= whole.size() ? whole : whole.substr(0, static_cast<std::size_t>(count));
}

void UnconsumingIO::drain() {
    const py::object chunk = stream.attr("read")();
    buffer.append(py::cast<std::string_view>(chunk));
}

int UnconsumingIO::visit_references(visitproc visit, void *arg) const {
    Py_VISIT(stream.ptr());
    return 0;
}

void UnconsumingIO::release_references() {
    // The old stream is released only once the member is valid again: releasing it can run
    // Python code that calls back into this object.
    const py::object released = std::exchange(stream, py::none());
}

} // namespace quillet
