#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace quillet {

// An owned Python reference for the frames of our own C++ code that call back into Python.
// At interpreter exit, CPython ends a daemon thread that asks for the interpreter lock with
// pthread_exit, whose forced unwind runs the destructors of the C++ frames on that thread and
// ends the process where it meets a function that may not throw. So this destructor may throw,
// as the release can run Python code (a finaliser) in which the thread is ended. And during that
// unwind, which runs without the lock while the main thread is freeing objects, a release would
// race the finalizing thread: the reference is left to the dying process instead. Anywhere else
// this is a plain pybind11::object.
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

    ~unwind_safe_object() noexcept(false) {
        const pybind11::handle held = release();
        if (!thread_shut_out_by_finalization()) {
            held.dec_ref();
        }
    }

private:
    // Only the finalizing thread holds the lock once finalization has begun. Late in it the
    // interpreter forgets which thread state is whose, and PyGILState_Check then answers yes on
    // every thread; by then only daemon threads that it ends run our frames. (PyGILState_Check
    // also answers yes everywhere in a process that has made a sub-interpreter: there the test
    // cannot tell.) The finalizing flag comes first: it is the cheapest test and false on every
    // ordinary call.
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
