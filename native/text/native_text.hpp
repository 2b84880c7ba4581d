#pragma once

#include "binding/python_call.hpp"

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillet {

// The bytes of a Python object taken as native text, viewed in place rather than copied: a
// str's UTF-8 encoding (which the str caches), a bytes or bytearray object's own bytes. Nothing
// for any other object, nor for a str that has no UTF-8 encoding (a lone surrogate). The view
// lives as long as the object and, for a bytearray, until it is resized.
inline std::optional<std::string_view> native_text_view(pybind11::handle object) {
    PyObject *const raw = object.ptr();
    if (PyUnicode_Check(raw)) {
        Py_ssize_t size = 0;
        // A str with no encoding raises UnicodeEncodeError, whose object may run the collector.
        const char *const utf8 = interpreter_call([raw, &size] {
            const char *const encoded = PyUnicode_AsUTF8AndSize(raw, &size);
            if (encoded == nullptr) {
                PyErr_Clear();
            }
            return encoded;
        });
        if (utf8 == nullptr) {
            return std::nullopt;
        }
        return std::string_view(utf8, static_cast<std::size_t>(size));
    }
    if (PyBytes_Check(raw)) {
        return std::string_view(PyBytes_AS_STRING(raw),
                                static_cast<std::size_t>(PyBytes_GET_SIZE(raw)));
    }
    if (PyByteArray_Check(raw)) {
        return std::string_view(PyByteArray_AS_STRING(raw),
                                static_cast<std::size_t>(PyByteArray_GET_SIZE(raw)));
    }
    return std::nullopt;
}

// Throws the cast error for an object that is no native text. pybind11's own conversion to
// native text refuses the same objects, so it is left to word the error as it does for every
// other refused value.
[[noreturn]] inline void refuse_as_native_text(pybind11::handle object) {
    // By cast_value: the wording takes the str() of the object's type, which can run Python code.
    cast_value<std::string>(object);
    throw pybind11::cast_error("Unable to cast Python instance to native text");
}

// The native text of an object, or the cast error for one that is none.
inline std::string_view require_native_text(pybind11::handle object) {
    const auto text = native_text_view(object);
    if (!text) {
        refuse_as_native_text(object);
    }
    return *text;
}

} // namespace quillet
