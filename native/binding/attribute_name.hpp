#pragma once

#include <pybind11/pybind11.h>

namespace quillet {

// An attribute name made once and kept for the life of the process, as compiled Python code
// keeps the names it uses: a lookup by it allocates and hashes nothing. Meant for
// function-local statics, made on first use under the interpreter lock. It is never released,
// so that no destructor touches Python after the interpreter is gone; the modules refuse
// sub-interpreters, so one process-wide object serves every call.
class attribute_name {
public:
    explicit attribute_name(const char *text) : name(PyUnicode_InternFromString(text)) {
        if (!name) {
            throw pybind11::error_already_set();
        }
    }

    operator pybind11::handle() const { return name; }

private:
    pybind11::handle name;
};

// Owns the new reference a Python C call returned, or throws its pending Python error.
inline pybind11::object owned_or_throw(PyObject *result) {
    if (result == nullptr) {
        throw pybind11::error_already_set();
    }
    return pybind11::reinterpret_steal<pybind11::object>(result);
}

} // namespace quillet
