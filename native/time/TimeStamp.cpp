#include "time/TimeStamp.hpp"

#include "time/time_casters.hpp"

#include <limits>

namespace py = pybind11;

namespace quillet {

const std::string default_time_zone = "America/New_York";

namespace {

// The interpreter's import, as an import statement makes it: PyImport_ImportModule would ask
// for a from-list and so take the slow path through importlib for a package such as pytz.
py::object import_module(const char *name) {
    PyObject *const module = PyImport_ImportModuleLevel(name, nullptr, nullptr, nullptr, 0);
    if (module == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(module);
}

std::int32_t int_attribute(const py::object &object, const char *name) {
    return object.attr(name).cast<std::int32_t>();
}

} // namespace

TimeStamp::TimeStamp(double stamp, const std::string &tz) : unix(stamp) {
    // Imported on every construction: the caller need not have imported either module.
    const py::object datetime_class = import_module("datetime").attr("datetime");
    const py::object pytz = import_module("pytz");
    const py::object zone = pytz.attr("timezone")(py::str(tz));
    const py::float_ seconds(unix);
    datetime_object = datetime_class.attr("fromtimestamp")(seconds, py::arg("tz") = zone);

    year = int_attribute(datetime_object, "year");
    month = int_attribute(datetime_object, "month");
    day = int_attribute(datetime_object, "day");
    hour = int_attribute(datetime_object, "hour");
    minute = int_attribute(datetime_object, "minute");
    second = int_attribute(datetime_object, "second");
    microsecond = int_attribute(datetime_object, "microsecond");
    decisecond = microsecond / 100000;
    centisecond = microsecond / 10000;
    millisecond = microsecond / 1000;

    ISO = datetime_object.attr("isoformat")().cast<std::string>();
}

py::object TimeStamp::stamp(std::string format) const {
    const py::str pattern(format);
    return datetime_object.attr("strftime")(pattern);
}

std::int64_t TimeStamp::whole_seconds() const {
    // Bounds of int64 as doubles; NaN fails both tests. A plain cast outside them would be
    // undefined behaviour.
    constexpr double above_max = 9223372036854775808.0;
    constexpr double min = -9223372036854775808.0;
    if (unix >= min && unix < above_max) {
        return static_cast<std::int64_t>(unix);
    }
    return std::numeric_limits<std::int64_t>::min();
}

std::string TimeStamp::repr() const {
    return "<TimeStamp '" + ISO + "'>";
}

std::optional<double> to_unix(py::handle operand) {
    const int is_time_stamp = PyObject_IsInstance(operand.ptr(), py::type::of<TimeStamp>().ptr());
    if (is_time_stamp < 0) {
        throw py::error_already_set();
    }
    if (is_time_stamp) {
        return operand.cast<const TimeStamp &>().unix;
    }
    if (PyLong_Check(operand.ptr()) || PyFloat_Check(operand.ptr())) {
        return operand.cast<double>();
    }
    return std::nullopt;
}

} // namespace quillet
