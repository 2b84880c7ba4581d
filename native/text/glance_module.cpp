#include "binding/bound_class.hpp"
#include "binding/constructed_caster.hpp"
#include "binding/unwind_safe_object.hpp"
#include "error_report/native_trace.hpp"
#include "text/UnconsumingIO.hpp"
#include "text/native_text.hpp"

#include <pybind11/pybind11.h>

#include <string_view>

namespace quillet {
namespace {

// The argument of write's text form: what pybind11 converts to native text (a str as UTF-8,
// a bytearray byte for byte), except bytes, which belong to the bytes form.
struct TextArgument {
    std::string_view utf8;
};

} // namespace
} // namespace quillet

namespace pybind11::detail {

template <>
class type_caster<quillet::UnconsumingIO>
    : public quillet::constructed_caster<quillet::UnconsumingIO> {};

template <>
class type_caster<quillet::TextArgument> {
public:
    // Listed as str in signatures and overload errors, like pybind11's own text conversion.
    static constexpr auto name = const_name("str");

    bool load(handle src, bool /*convert*/) {
        if (PyBytes_Check(src.ptr())) {
            return false;
        }
        // A view is enough: the caller holds the argument for the whole call.
        const auto text = quillet::native_text_view(src);
        if (!text) {
            return false;
        }
        value.utf8 = *text;
        return true;
    }

    template <typename>
    using cast_op_type = const quillet::TextArgument &;
    explicit operator const quillet::TextArgument &() const { return value; }

private:
    quillet::TextArgument value;
};

} // namespace pybind11::detail

namespace py = pybind11;

namespace quillet {
namespace {

// The native object of a Python instance, or null while it has none: made by __new__ alone,
// or still between allocation and layout set-up, when the collector can already see it.
UnconsumingIO *constructed_native(PyObject *self) {
    auto *const instance = reinterpret_cast<py::detail::instance *>(self);
    if (!instance->simple_layout && instance->nonsimple.status == nullptr) {
        return nullptr;
    }
    const auto *const type = py::detail::get_type_info(typeid(UnconsumingIO));
    const auto value_and_holder = instance->get_value_and_holder(type, false);
    if (!value_and_holder || !value_and_holder.holder_constructed()) {
        return nullptr;
    }
    return value_and_holder.value_ptr<UnconsumingIO>();
}

int traverse_unconsuming_io(PyObject *self, visitproc visit, void *arg) {
    // Instances of a heap type refer to it.
    Py_VISIT(Py_TYPE(self));
    const UnconsumingIO *const native = constructed_native(self);
    return native == nullptr ? 0 : native->visit_references(visit, arg);
}

// The stream is taken out of the native object and released here, after the native object has
// let it go: its release can run the stream's own Python code (a file closes), which can call
// back into this object.
int clear_unconsuming_io(PyObject *self) {
    if (UnconsumingIO *const native = constructed_native(self)) {
        const unwind_safe_object stream = native->take_stream();
    }
    return 0;
}

void dealloc_unconsuming_io(PyObject *self) {
    // Each instance may hold the next as its stream: a long chain is freed in rounds, not by
    // recursion as deep as the chain.
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, dealloc_unconsuming_io)
    {
        // Released at the end of this block, still inside the round: after the native object.
        UnconsumingIO *const native = constructed_native(self);
        const unwind_safe_object stream =
            native == nullptr ? unwind_safe_object() : native->take_stream();
        // Clears weak references and a subclass instance's attributes: Python code.
        interpreter_call([self] { py::detail::pybind11_object_dealloc(self); });
    }
    Py_TRASHCAN_END
}

// The wrapped stream can refer back to its UnconsumingIO (directly, or through a subclass
// instance stored on it), so the type takes part in garbage collection.
void collect_through_stream(PyHeapTypeObject *heap_type) {
    PyTypeObject *const type = &heap_type->ht_type;
    type->tp_flags |= Py_TPFLAGS_HAVE_GC;
    type->tp_traverse = traverse_unconsuming_io;
    type->tp_clear = clear_unconsuming_io;
    type->tp_dealloc = dealloc_unconsuming_io;
}

void bind_unconsuming_io(py::module_ &m) {
    bound_class<UnconsumingIO>(m, "UnconsumingIO", collect_through_stream)
        .def_init<py::object>(py::arg("stream").none(true))
        .def("write",
             [](const UnconsumingIO &self, const TextArgument &text) { self.write(text.utf8); })
        .def("write", py::overload_cast<const py::bytes &>(&UnconsumingIO::write, py::const_))
        .def("read", &UnconsumingIO::read, py::arg("size").none(true) = py::none());
}

void bind_glance_module(py::module_ &m) {
    error_report::complete_native_trace_registration();
    bind_unconsuming_io(m);
}

} // namespace
} // namespace quillet

PYBIND11_MODULE(glance, m, py::multiple_interpreters::not_supported()) {
    quillet::bind_glance_module(m);
}
