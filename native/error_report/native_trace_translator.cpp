#include "error_report/native_trace.hpp"
#include "error_report/native_trace_handlers.hpp"

#include "binding/interpreter_call.hpp"
#include "binding/unwind_safe_object.hpp"

#include <pybind11/pybind11.h>

#include <string>

namespace quillet::error_report {
namespace {

// Bytes that are not UTF-8 (an exception text from elsewhere, a file name in another encoding)
// appear as \xNN: the Exception must reach Python whatever the bytes. Setting the error makes
// the exception object, which may run the collector.
void set_exception(const std::string &message) {
    const unwind_safe_object text = pybind11::reinterpret_steal<pybind11::object>(
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                             "backslashreplace"));
    if (text) {
        interpreter_call([&text] { PyErr_SetObject(PyExc_Exception, text.ptr()); });
    }
}

} // namespace

void native_trace_translator(std::exception_ptr thrown) {
    if (!thrown) {
        return;
    }
    std::string message = "\n--- C++ Native Stack Trace ---";
    try {
        std::rethrow_exception(thrown);
    } catch (const std::exception &error) {
        message += error.what();
        message += '\n';
    } catch (...) {
        message += "Unknown Exception Type\n";
    }
    take_pending_trace(message);
    set_exception(message);
}

} // namespace quillet::error_report
