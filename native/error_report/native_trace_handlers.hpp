#pragma once

#include "error_report/ThrownTypes.hpp"
#include "first_chance/first_chance.h"

#include <exception>

namespace quillet::error_report {

// Records the throwing thread's stack trace as its pending trace, unless one is pending.
void native_trace_handler(const quillet_fc_record *record) noexcept;

// Turns an exception thrown by the package into a Python Exception carrying the pending trace.
void native_trace_translator(std::exception_ptr thrown);

// This module's view of the package's exception types: those thrown through the hooks of all
// the package's modules, and those this module made without a throw.
ThrownTypes &thrown_types() noexcept;

} // namespace quillet::error_report
