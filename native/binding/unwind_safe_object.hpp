#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace quillet {

// An owned Python reference for the frames of our own C++ code that call back into Python.
// At interpreter exit, CPython ends a daemon thread that asks for the interpreter lock with
// pthread_exit; its forced unwind runs the destructors of the C++ frames on that thread without
// the lock, while the main thread is freeing objects. A reference released then would race the
// finalizing thread, so it is left to the dying process. Anywhere else this is a plain object.
class unwind_safe_object : public pybind11::object {
public:
    unwind_safe_object() = default;
    // Implicit both ways, as it stands wherever a pybind11::object does.
    unwind_safe_object(const pybind11::object &shared) : pybind11::object(shared) {}
    unwind_safe_object(pybind11::object &&owned) noexcept : pybind11::object(std::move(owned)) {}
    unwind_safe_object(const unwind_safe_object &) = default;
    unwind_safe_object(unwind_safe_object &&) noexcept = default;
    unwind_safe_object &operator=(const unwind_safe_object &) = default;
    unwind_safe_object &operator=(unwind_safe_object &&) noexcept = default;

    ~unwind_safe_object() {
        if (thread_shut_out_by_finalization()) {
            release();
        }
    }

private:
    // Only the finalizing thread holds the lock once finalization has begun. Late in it the
    // interpreter forgets which thread state is whose, and PyGILState_Check then answers yes on
    // every thread; by then only daemon threads that it ends run our frames. The finalizing flag
    // comes first: it is the cheapest test and false on every ordinary call.
    static bool thread_shut_out_by_finalization() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
        const bool finalizing = Py_IsFinalizing() != 0;
#else
        const bool finalizing = _Py_IsFinalizing() != 0;
#endif
        return finalizing &&
               (PyGILState_GetThisThreadState() == nullptr || PyGILState_Check() == 0);
    }
};

} // namespace quillet
