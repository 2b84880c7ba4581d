#include "text/UnconsumingIO.hpp"

#include "binding/python_call.hpp"
#include "text/native_text.hpp"

#include <cstdint>
#include <utility>

namespace py = pybind11;

namespace quillet {
namespace {

unwind_safe_object readable_stream(unwind_safe_object stream) {
    if (PyUnicode_Check(stream.ptr())) {
        static const interned_str string_io_name("StringIO");
        // Imported on every such construction: the interpreter's module table is the cache.
        const unwind_safe_object io =
            owned_or_throw(interpreter_call([] { return PyImport_ImportModule("io"); }));
        return call_method(io, string_io_name, stream);
    }
    return stream;
}

} // namespace

UnconsumingIO::UnconsumingIO(py::object stream) : stream(readable_stream(std::move(stream))) {}

void UnconsumingIO::write(std::string_view text) const {
    static const interned_str write_name("write");
    // Decoded first, so that invalid UTF-8 fails before the stream is touched.
    const unwind_safe_object decoded = utf8_str(text);
    call_method(held_stream(), write_name, decoded);
}

void UnconsumingIO::write(const py::bytes &data) const {
    static const interned_str decode_name("decode"), encoding("utf-8"), errors("ignore");
    unwind_safe_object text = call_method(data, decode_name, encoding, errors);
    if (!PyUnicode_Check(text.ptr())) {
        // Only a bytes subclass overriding decode gets here.
        text = owned_or_throw(interpreter_call([&text] { return PyObject_Str(text.ptr()); }));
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
    const auto count = cast_value<std::uint64_t>(size);
    const std::string_view whole = buffer;
    return count >= whole.size() ? whole : whole.substr(0, static_cast<std::size_t>(count));
}

void UnconsumingIO::drain() {
    static const interned_str read_name("read");
    const unwind_safe_object chunk = call_method(held_stream(), read_name);
    buffer.append(require_native_text(chunk));
}

unwind_safe_object UnconsumingIO::held_stream() const {
    // A call on the stream holds its own reference: the collector may clear the member while
    // the stream's method runs.
    return stream;
}

int UnconsumingIO::visit_references(visitproc visit, void *arg) const {
    Py_VISIT(stream.ptr());
    return 0;
}

unwind_safe_object UnconsumingIO::take_stream() {
    return std::exchange(stream, py::none());
}

} // namespace quillet
