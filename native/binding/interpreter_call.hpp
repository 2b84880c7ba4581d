#pragma once

#include <pybind11/pybind11.h>

#include <signal.h>
#include <type_traits>
#include <unistd.h>

namespace quillet {

// Up to 3.13, CPython ends a daemon thread that asks for the interpreter lock once finalization
// has begun with pthread_exit, whose forced unwind runs the C++ cleanups of the thread's frames.
// It can begin wherever Python code runs or the lock is let go: a call, an attribute lookup, an
// import, a conversion that calls __index__ or __float__, an allocation that runs the collector,
// a release that runs a finaliser. Left to go on, it would run our destructors without the lock,
// and end the process where it leaves a destructor already running inside another unwind or
// reaches a function that may not throw.
//
// So every call that our frames make into the interpreter goes through interpreter_call. A
// thread that the interpreter ends inside it stops right there, for good, as CPython 3.14 itself
// stops such threads: the process is exiting, and its exit ends the thread. No frame of ours
// above the call is unwound. Any other unwind (someone else's pthread_exit or cancellation)
// passes on unchanged to the frames above, as through any C++ code: where one of them may not
// throw (a release in a destructor), it ends the process. A call that returns passes too.
//
// The stop is a destructor, not a catch handler: a catch of the forced unwind would end the
// process when this thread already handles a C++ exception (an exception translator that calls
// into Python), and its rethrow would pass through the modules' throw hook. Only forced unwinds
// may pass through the call: it must throw no C++ exception (the C API never does).
class exit_stop {
public:
    exit_stop() = default;
    exit_stop(const exit_stop &) = delete;
    exit_stop &operator=(const exit_stop &) = delete;

    // Runs only as a cleanup when the call did not return, so it costs nothing on return.
    ~exit_stop() {
        if (!call_returned && interpreter_finalizing()) {
            wait_for_process_exit();
        }
    }

    void returned() noexcept { call_returned = true; }

private:
    // Read without the lock: the flag is an atomic of the runtime, set once by the finalizing
    // thread before it ends the others.
    static bool interpreter_finalizing() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
        return Py_IsFinalizing() != 0;
#else
        return _Py_IsFinalizing() != 0;
#endif
    }

    // Signals go to the other threads: this one takes part in nothing any more.
    [[noreturn]] __attribute__((noinline, cold)) static void wait_for_process_exit() noexcept {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            pause();
        }
    }

    bool call_returned = false;
};

// call(), a call into the interpreter that throws no C++ exception, with its result.
template <typename Call>
auto interpreter_call(Call &&call) -> decltype(call()) {
    exit_stop stop;
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        stop.returned();
    } else {
        auto result = call();
        stop.returned();
        return result;
    }
}

} // namespace quillet
