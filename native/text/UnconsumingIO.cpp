#include "text/UnconsumingIO.hpp"

#include "binding/python_call.hpp"
#include "text/native_text.hpp"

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
py::object decoded_text(std::string_view text) {
    return owned_or_throw(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

} // namespace

UnconsumingIO::UnconsumingIO(py::object stream) : stream(readable_stream(std::move(stream))) {}

void UnconsumingIO::write(std::string_view text) const {
    static const interned_str write_name("write");
    const py::object decoded = decoded_text(text);
    call_method(held_stream(), write_name, decoded);
}

void UnconsumingIO::write(const py::bytes &data) const {
    static const interned_str decode_name("decode"), encoding("utf-8"), errors("ignore");
    py::object text = call_method(data, decode_name, encoding, errors);
    if (!PyUnicode_Check(text.ptr())) {
        // Only a bytes subclass overriding decode gets here.
        text = py::str(text);
    }
    write(require_native_text(text));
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
    static const interned_str read_name("read");
    const py::object chunk = call_method(held_stream(), read_name);
    buffer.append(require_native_text(chunk));
}

py::object UnconsumingIO::held_stream() const {
    // A call on the stream holds its own reference: the collector may clear the member while
    // the stream's method runs.
    return stream;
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
