#include "error_report/native_trace.hpp"
#include "error_report/native_trace_handlers.hpp"

#include <pybind11/pybind11.h>

namespace quillet::error_report {
namespace {

// Constant-initialised: read and written before dynamic initialisation is guaranteed to be done.
bool translator_registered = false;

void register_translator() {
    pybind11::register_exception_translator(&native_trace_translator);
    translator_registered = true;
}

// Translator first, so that the first throw the handler sees can already be translated.
// Runs while the library loads: an exception escaping here would end the interpreter.
void register_native_trace() noexcept {
    try {
        // Loaded by something other than an initialised interpreter, pybind11 could not reach
        // its state at all; the module body registers the translator then.
        if (Py_IsInitialized()) {
            register_translator();
        }
    } catch (...) {
        // Left to the module body.
    }
    quillet_fc_add_handler(&native_trace_handler);
}

class LoadTimeRegistration {
public:
    LoadTimeRegistration() noexcept { register_native_trace(); }
};

// 101 is the earliest priority open to programs: the registration precedes every other
// load-time initializer of the module, so their throws are recorded and translated too.
[[maybe_unused]] __attribute__((init_priority(101))) const LoadTimeRegistration registration;

} // namespace

void complete_native_trace_registration() {
    if (!translator_registered) {
        register_translator();
    }
}

} // namespace quillet::error_report
