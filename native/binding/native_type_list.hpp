#pragma once

#include "binding/python_call.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

namespace quillet {

// pybind11 gives each instance of a Python class one storage slot per bound class that the
// class lists among its bases, also for a bound class that another listed one derives from:
// `class X(Timeout, Stopwatch)` gets two slots where `class S(Timeout)` gets one, with the same
// instance layout, so CPython lets __class__ move an instance between them, and each then reads
// the other's storage wrongly (a Stopwatch read as a Timeout, a native object never freed).
// Listing only the most derived of such classes gives every Python class built on the same
// bound class the same storage, one native object of that class, as pybind11 gives a class that
// lists only that one. Idempotent and cheap: call it on an instance's type before pybind11
// looks at the instance's storage. Returns false, with the Python error set, when pybind11
// could not make the list (out of memory).
inline bool list_most_derived_native_types_only(PyTypeObject *type) noexcept {
    try {
        // Making the list the first time makes a weak reference to the type: Python code.
        auto &types = *converted(
            [type] { return &pybind11::detail::all_type_info_get_cache(type).first->second; });
        if (types.size() < 2) {
            return true;
        }
        const auto is_base_of_another = [&types](const pybind11::detail::type_info *candidate) {
            return std::any_of(types.begin(), types.end(), [candidate](const auto *other) {
                return other != candidate && PyType_IsSubtype(other->type, candidate->type) != 0;
            });
        };
        std::vector<pybind11::detail::type_info *> most_derived;
        std::remove_copy_if(types.begin(), types.end(), std::back_inserter(most_derived),
                            is_base_of_another);
        types = std::move(most_derived);
        return true;
    } catch (pybind11::error_already_set &error) {
        error.restore();
    } catch (const std::exception &error) {
        interpreter_call([&error] { PyErr_SetString(PyExc_MemoryError, error.what()); });
    }
    return false;
}

} // namespace quillet
