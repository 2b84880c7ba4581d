#pragma once

#include "binding/interned_str.hpp"
#include "binding/interpreter_call.hpp"
#include "binding/unwind_safe_object.hpp"

#include <pybind11/pybind11.h>

#include <exception>
#include <optional>
#include <string_view>

namespace quillet {

// Runs conversion, pybind11 code that may run Python code (a conversion that calls __index__ or
// __float__, the str() of a refused object's type, the taking of a Python error), inside
// interpreter_call. A C++ exception that it throws (a cast error) is thrown again outside, so
// that it never passes for the interpreter ending the thread.
template <typename Conversion>
auto converted(Conversion &&conversion) -> decltype(conversion()) {
    std::exception_ptr refusal;
    auto value = interpreter_call([&]() -> std::optional<decltype(conversion())> {
        try {
            return conversion();
        } catch (const std::exception &) {
            refusal = std::current_exception();
            return std::nullopt;
        }
    });
    if (!value) {
        std::rethrow_exception(refusal);
    }
    return *std::move(value);
}

// Throws the pending Python error as pybind11::error_already_set. pybind11 takes the error by
// calls that can run Python code: before 3.12 it normalizes the error, which makes the exception
// object (the exception class, the collector), so that is done here first; from 3.12 it asks the
// exception for its __notes__. It is thrown from the caller's frame (always inlined): a frame
// more to unwind would cost more than the rest of the throw (a fifth of a failing
// Timeout.check()).
[[noreturn]] __attribute__((always_inline)) inline void throw_python_error() {
#if PY_VERSION_HEX < 0x030C0000
    interpreter_call([] {
        PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
        PyErr_Fetch(&type, &value, &trace);
        PyErr_NormalizeException(&type, &value, &trace);
        PyErr_Restore(type, value, trace);
    });
#endif
    throw converted([] { return pybind11::error_already_set(); });
}

// Owns the new reference a Python C call returned, or throws its pending Python error.
inline unwind_safe_object owned_or_throw(PyObject *result) {
    if (result == nullptr) {
        throw_python_error();
    }
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

// object.name, looked up afresh.
inline unwind_safe_object attribute(pybind11::handle object, const interned_str &name) {
    return owned_or_throw(interpreter_call(
        [&] { return PyObject_GetAttr(object.ptr(), pybind11::handle(name).ptr()); }));
}

// A new str decoded strictly from UTF-8: invalid bytes raise UnicodeDecodeError.
inline unwind_safe_object utf8_str(std::string_view text) {
    return owned_or_throw(interpreter_call([text] {
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    }));
}

// object.name(arguments...) as Python code calls it: the method is looked up afresh on the
// object, but called without a bound method or an argument tuple in between.
template <typename... Arguments>
unwind_safe_object call_method(pybind11::handle object, const interned_str &name,
                               const Arguments &...arguments) {
    PyObject *const call[] = {object.ptr(), pybind11::handle(arguments).ptr()...};
    return owned_or_throw(interpreter_call([&] {
        return PyObject_VectorcallMethod(
            pybind11::handle(name).ptr(), call,
            (sizeof...(Arguments) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    }));
}

// object.cast<T>(), a conversion to a native value, by converted.
template <typename T>
T cast_value(pybind11::handle object) {
    return converted([object] { return object.cast<T>(); });
}

} // namespace quillet
