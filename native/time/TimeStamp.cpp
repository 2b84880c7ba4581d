#include "time/TimeStamp.hpp"

#include "binding/python_call.hpp"
#include "time/time_casters.hpp"
#include "time/truncate_toward_zero.hpp"

#include <cstring>

namespace py = pybind11;

namespace quillet {

const std::string default_time_zone = "America/New_York";

namespace {

// Whether function is the interpreter's own __import__: the builtins module's function of that
// name, whatever else has been stored under the name since.
bool is_interpreters_own_import(PyObject *function) {
    if (!PyCFunction_Check(function)) {
        return false;
    }
    PyObject *const module = PyCFunction_GET_SELF(function);
    const PyModuleDef *const definition =
        module != nullptr && PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    return definition != nullptr && std::strcmp(definition->m_name, "builtins") == 0 &&
           std::strcmp(reinterpret_cast<PyCFunctionObject *>(function)->m_ml->ml_name,
                       "__import__") == 0;
}

// `import name` as an import statement of the calling code makes it: through the __import__ of
// its builtins, looked up afresh. The interpreter's own is entered directly, as the statement
// does, without a from-list that would take a package such as pytz through importlib's Python
// code; a replacement (an import hook, a tracer) is called with the statement's arguments.
unwind_safe_object import_module(const interned_str &name) {
    static const interned_str import_name("__import__");
    // The builtins may hold keys of any type, whose comparison is Python code.
    PyObject *const function = interpreter_call([] {
        PyObject *const found =
            PyDict_GetItemWithError(PyEval_GetBuiltins(), py::handle(import_name).ptr());
        if (found == nullptr && !PyErr_Occurred()) {
            PyErr_SetString(PyExc_ImportError, "__import__ not found");
        }
        return found;
    });
    if (function == nullptr) {
        throw_python_error();
    }
    if (is_interpreters_own_import(function)) {
        return owned_or_throw(interpreter_call([&name] {
            return PyImport_ImportModuleLevelObject(py::handle(name).ptr(), nullptr, nullptr,
                                                    nullptr, 0);
        }));
    }
    // Held: the import may replace __import__ again and so release the function it runs.
    const unwind_safe_object replacement = py::reinterpret_borrow<py::object>(function);
    PyObject *const globals = PyEval_GetGlobals();
    const unwind_safe_object level = owned_or_throw(PyLong_FromLong(0));
    PyObject *const arguments[] = {py::handle(name).ptr(), globals != nullptr ? globals : Py_None,
                                   Py_None, Py_None, level.ptr()};
    return owned_or_throw(interpreter_call(
        [&] { return PyObject_Vectorcall(replacement.ptr(), arguments, 5, nullptr); }));
}

// ("tz",), the keyword names of the fromtimestamp call, made on first use and kept for the life
// of the process. Guarded by the interpreter lock alone: the allocation can run the collector
// and with it other threads, which must neither wait on a C++ static guard held here nor, as a
// lock released and taken back would let them, be ended at interpreter exit while holding one.
py::handle tz_keyword_names() {
    static const interned_str tz_name("tz");
    static PyObject *names = nullptr; // constant-initialised: no guard
    if (names == nullptr) {
        // A tuple: the allocation may run the collector.
        unwind_safe_object made = owned_or_throw(
            interpreter_call([] { return PyTuple_Pack(1, py::handle(tz_name).ptr()); }));
        if (names == nullptr) { // another thread may have made them during the allocation
            names = made.release().ptr();
        }
    }
    return names;
}

// datetime_class.fromtimestamp(seconds, tz=zone) by vectorcall: no argument tuple or keyword
// dictionary is built for the call.
unwind_safe_object from_timestamp(const py::object &datetime_class, const py::object &seconds,
                                  const py::object &zone) {
    static const interned_str fromtimestamp_name("fromtimestamp");
    const unwind_safe_object method = attribute(datetime_class, fromtimestamp_name);
    PyObject *const arguments[] = {seconds.ptr(), zone.ptr()};
    const py::handle keyword_names = tz_keyword_names();
    return owned_or_throw(interpreter_call(
        [&] { return PyObject_Vectorcall(method.ptr(), arguments, 1, keyword_names.ptr()); }));
}

std::int32_t int_attribute(const py::object &object, const interned_str &name) {
    return cast_value<std::int32_t>(attribute(object, name));
}

} // namespace

TimeStamp::TimeStamp(double stamp, const std::string &tz) : unix(stamp) {
    static const interned_str datetime_name("datetime"), pytz_name("pytz"),
        timezone_name("timezone"),
        year_name("year"), month_name("month"),
        day_name("day"), hour_name("hour"), minute_name("minute"), second_name("second"),
        microsecond_name("microsecond"), isoformat_name("isoformat");

    // Imported on every construction: the caller need not have imported either module.
    const unwind_safe_object datetime_class =
        attribute(import_module(datetime_name), datetime_name);
    const unwind_safe_object pytz = import_module(pytz_name);
    const unwind_safe_object zone = call_method(pytz, timezone_name, utf8_str(tz));
    const unwind_safe_object seconds = owned_or_throw(PyFloat_FromDouble(unix));
    datetime_object = from_timestamp(datetime_class, seconds, zone);

    year = int_attribute(datetime_object, year_name);
    month = int_attribute(datetime_object, month_name);
    day = int_attribute(datetime_object, day_name);
    hour = int_attribute(datetime_object, hour_name);
    minute = int_attribute(datetime_object, minute_name);
    second = int_attribute(datetime_object, second_name);
    microsecond = int_attribute(datetime_object, microsecond_name);
    decisecond = microsecond / 100000;
    centisecond = microsecond / 10000;
    millisecond = microsecond / 1000;

    ISO = cast_value<std::string>(call_method(datetime_object, isoformat_name));
}

py::object TimeStamp::stamp(std::string format) const {
    static const interned_str strftime_name("strftime");
    return call_method(datetime_object, strftime_name, utf8_str(format));
}

std::int64_t TimeStamp::whole_seconds() const {
    return truncate_toward_zero<std::int64_t>(unix);
}

std::string TimeStamp::repr() const {
    return "<TimeStamp '" + ISO + "'>";
}

std::optional<double> to_unix(py::handle operand) {
    // The instance check can ask the operand for its __class__.
    const py::handle time_stamp_class = py::type::handle_of<TimeStamp>();
    const int is_time_stamp = interpreter_call([operand, time_stamp_class] {
        return PyObject_IsInstance(operand.ptr(), time_stamp_class.ptr());
    });
    if (is_time_stamp < 0) {
        throw_python_error();
    }
    if (is_time_stamp) {
        return converted([operand] { return &operand.cast<const TimeStamp &>(); })->unix;
    }
    if (PyLong_Check(operand.ptr()) || PyFloat_Check(operand.ptr())) {
        return cast_value<double>(operand);
    }
    return std::nullopt;
}

} // namespace quillet
