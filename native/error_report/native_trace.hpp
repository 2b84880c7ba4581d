#pragma once

// Native stack traces at the throw, carried to Python by the exception that escapes a bound
// method. Every module compiles this component in and registers it when its library loads.
#include <string>

namespace quillet::error_report {

// Registers the translator again when the load-time registration could not (the interpreter
// state was not reachable then). Module bodies call it before they bind anything.
void complete_native_trace_registration();

// Appends the calling thread's pending trace of this module to text, then empties it.
void take_pending_trace(std::string &text);

// The text without leading and trailing spaces; tabs and line ends are content.
std::string trim(const std::string &text);

} // namespace quillet::error_report
