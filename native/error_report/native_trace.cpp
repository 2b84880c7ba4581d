#include "error_report/native_trace.hpp"

#include "error_report/cpp_throw_record.hpp"
#include "error_report/native_trace_handlers.hpp"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <typeinfo>
#include <vector>

namespace quillet::error_report {
namespace {

// Empty means nothing is pending. Each module has its own, per thread.
thread_local std::string pending_trace;

bool is_cpp_throw(const quillet_fc_record &record) noexcept {
    return record.code == cpp_throw_code && record.parameter_count >= cpp_throw_parameters &&
           record.parameters[0] == cpp_throw_magic;
}

bool is_or_derives_from(const std::type_info &thrown, const std::type_info &base,
                        const void *object) noexcept {
    if (thrown == base) {
        return true;
    }
    // __do_catch answers whether a handler for base catches thrown, as the runtime decides it;
    // it compares type_info by name, so it also holds across the modules' separate runtimes.
    void *adjusted = const_cast<void *>(object);
    return object != nullptr && base.__do_catch(&thrown, &adjusted, 1);
}

// pybind11's dispatcher turns these back into Python errors itself and no translator ever sees
// them: a trace recorded for them would stay pending and be handed to an unrelated exception.
bool never_translated(const std::type_info &thrown, const void *object) noexcept {
    return is_or_derives_from(thrown, typeid(pybind11::error_already_set), object) ||
           is_or_derives_from(thrown, typeid(pybind11::reference_cast_error), object);
}

std::vector<std::uintptr_t> capture_stack(const void *raise_site) {
    std::vector<std::uintptr_t> frames(128);
    for (;;) {
        const std::size_t count = quillet_fc_capture(raise_site, frames.data(), frames.size());
        if (count < frames.size()) {
            frames.resize(count);
            return frames;
        }
        frames.resize(frames.size() * 2);
    }
}

// The frames with line information, innermost first, each "\n  FILE : LINE".
std::string format_trace(const std::vector<std::uintptr_t> &frames) {
    std::vector<quillet_fc_source_line> lines(frames.size());
    quillet_fc_lookup(frames.data(), frames.size(), lines.data());
    std::string trace;
    for (const quillet_fc_source_line &line : lines) {
        if (line.file != nullptr) {
            trace += "\n  ";
            trace += line.file;
            trace += " : ";
            trace += std::to_string(line.line);
        }
    }
    return trace;
}

} // namespace

void native_trace_handler(const quillet_fc_record *record) noexcept {
    try {
        if (record == nullptr || !is_cpp_throw(*record)) {
            return;
        }
        const auto *object = reinterpret_cast<const void *>(record->parameters[1]);
        const auto *type = reinterpret_cast<const std::type_info *>(record->parameters[2]);
        if (!pending_trace.empty()) {
            return;
        }
        if (type != nullptr && never_translated(*type, object)) {
            return;
        }
        // Empty when no frame has line information: then nothing becomes pending.
        pending_trace = format_trace(capture_stack(record->raise_site));
    } catch (...) {
        // Out of memory while capturing: the exception goes on without a trace. A throw here
        // does not come back to this handler: the dispatch is not re-entered on this thread.
    }
}

void take_pending_trace(std::string &text) {
    text += pending_trace;
    pending_trace.clear();
}

std::string trim(const std::string &text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

} // namespace quillet::error_report
