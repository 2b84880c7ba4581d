#pragma once

#include "binding/interned_str.hpp"

#include <pybind11/pybind11.h>

namespace quillet {

// Owns the new reference a Python C call returned, or throws its pending Python error.
inline pybind11::object owned_or_throw(PyObject *result) {
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// object.name(arguments...) as Python code calls it: the method is looked up afresh on the
// object, but called without a bound method or an argument tuple in between.
template <typename... Arguments>
pybind11::object call_method(pybind11::handle object, const interned_str &name,
                             Arguments... arguments) {
    PyObject *call[] = {object.ptr(), pybind11::handle(arguments).ptr()...};
    return owned_or_throw(PyObject_VectorcallMethod(
        pybind11::handle(name).ptr(), call,
        (sizeof...(Arguments) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

} // namespace quillet
