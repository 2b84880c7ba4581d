#pragma once

#include "first_chance/first_chance.h"

#include <exception>

namespace quillet::error_report {

// Records the throwing thread's stack trace as its pending trace, unless one is pending.
void native_trace_handler(const quillet_fc_record *record) noexcept;

// Turns an exception thrown by the package into a Python Exception carrying the pending trace.
void native_trace_translator(std::exception_ptr thrown);

} // namespace quillet::error_report
