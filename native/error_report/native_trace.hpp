#pragma once

// Native stack traces at the throw, carried to Python by the exception that escapes a bound
// method. Every module compiles this component in and registers it when its library loads.
#include <string>

namespace quillet::error_report {

// Puts the translator at the front of this interpreter's list unless the list holds it already.
// The load-time registration reaches only the interpreter that loads the library, if any: one
// loaded outside an interpreter, or first by a sub-interpreter that then refuses the module,
// leaves the interpreter that imports it next without. Module bodies call it before they bind
// anything.
void complete_native_trace_registration();

// Appends the calling thread's pending trace of this module to text, then empties it.
void take_pending_trace(std::string &text);

// The text without leading and trailing spaces; tabs and line ends are content.
std::string trim(const std::string &text);

} // namespace quillet::error_report
