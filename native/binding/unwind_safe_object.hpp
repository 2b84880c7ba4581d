#pragma once

#include "binding/interpreter_call.hpp"

#include <pybind11/pybind11.h>

#include <utility>

namespace quillet {

// An owned Python reference for our own C++ code: every reference that our frames and objects
// hold is one of these. A release can run Python code (a finaliser, a file that closes) and the
// interpreter can end the thread inside it at exit, so it is made through interpreter_call, where
// such a thread stops: the release never unwinds, not even inside a destructor that may not
// throw or that runs while an exception unwinds. Anywhere else this is a plain pybind11::object.
class unwind_safe_object : public pybind11::object {
public:
    unwind_safe_object() = default;
    // Implicit both ways, as it stands wherever a pybind11::object does.
    unwind_safe_object(const pybind11::object &shared) : pybind11::object(shared) {}
    unwind_safe_object(pybind11::object &&owned) noexcept : pybind11::object(std::move(owned)) {}
    unwind_safe_object(const unwind_safe_object &) = default;
    unwind_safe_object(unwind_safe_object &&) noexcept = default;

    // Copy and move alike: the reference held so far leaves with other, whose destructor
    // releases it.
    unwind_safe_object &operator=(unwind_safe_object other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }

    ~unwind_safe_object() {
        if (PyObject *const held = release().ptr()) {
            interpreter_call([held] { Py_DECREF(held); });
        }
    }
};

} // namespace quillet
