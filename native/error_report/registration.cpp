#include "error_report/native_trace.hpp"
#include "error_report/native_trace_handlers.hpp"

#include <pybind11/pybind11.h>

#include <algorithm>

namespace quillet::error_report {
namespace {

// Translator first, so that the first throw the handler sees can already be translated.
// Runs while the library loads: an exception escaping here would end the interpreter.
void register_native_trace() noexcept {
    try {
        // Loaded by something other than an initialised interpreter, pybind11 could not reach
        // its state at all; the module body registers the translator then.
        if (Py_IsInitialized()) {
            complete_native_trace_registration();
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

bool translator_registered_in_this_interpreter() {
    return pybind11::detail::with_exception_translators(
        [](const auto &interpreter_wide, const auto & /*module_local*/) {
            return std::find(interpreter_wide.begin(), interpreter_wide.end(),
                             &native_trace_translator) != interpreter_wide.end();
        });
}

} // namespace

void complete_native_trace_registration() {
    if (!translator_registered_in_this_interpreter()) {
        pybind11::register_exception_translator(&native_trace_translator);
    }
}

} // namespace quillet::error_report
