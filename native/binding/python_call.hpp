#pragma once

#include "binding/interned_str.hpp"
#include "binding/unwind_safe_object.hpp"

#include <pybind11/pybind11.h>

#include <string_view>

namespace quillet {

// Owns the new reference a Python C call returned, or throws its pending Python error.
inline unwind_safe_object owned_or_throw(PyObject *result) {
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// object.name, looked up afresh.
inline unwind_safe_object attribute(pybind11::handle object, const interned_str &name) {
    return owned_or_throw(PyObject_GetAttr(object.ptr(), pybind11::handle(name).ptr()));
}

// A new str decoded strictly from UTF-8: invalid bytes raise UnicodeDecodeError.
inline unwind_safe_object utf8_str(std::string_view text) {
    return owned_or_throw(
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// object.name(arguments...) as Python code calls it: the method is looked up afresh on the
// object, but called without a bound method or an argument tuple in between.
template <typename... Arguments>
unwind_safe_object call_method(pybind11::handle object, const interned_str &name,
                               const Arguments &...arguments) {
    PyObject *call[] = {object.ptr(), pybind11::handle(arguments).ptr()...};
    return owned_or_throw(PyObject_VectorcallMethod(
        pybind11::handle(name).ptr(), call,
        (sizeof...(Arguments) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

} // namespace quillet
