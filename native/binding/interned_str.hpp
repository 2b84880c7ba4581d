#pragma once

#include <pybind11/pybind11.h>

namespace quillet {

// A str made once and kept for the life of the process, as compiled Python code keeps the
// names and constants it uses: an attribute lookup by it allocates and hashes nothing. Meant for
// function-local statics, made on first use under the interpreter lock. It is never released,
// so that no destructor touches Python after the interpreter is gone; the modules refuse
// sub-interpreters, so one process-wide object serves every call.
class interned_str {
public:
    explicit interned_str(const char *text) : name(PyUnicode_InternFromString(text)) {
        if (!name) {
            throw pybind11::error_already_set();
        }
    }

    operator pybind11::handle() const { return name; }

private:
    pybind11::handle name;
};

} // namespace quillet
