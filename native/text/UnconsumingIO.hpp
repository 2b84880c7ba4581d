#pragma once

#include "binding/unwind_safe_object.hpp"

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace quillet {

// Reads a Python stream without consuming it: every read first drains the stream into a byte
// buffer that only grows, then answers from the start of that buffer. Writes go straight to
// the stream and never enter the buffer.
class UnconsumingIO {
public:
    // A str (or str subclass) is wrapped in io.StringIO; anything else, None included, is kept
    // as it is and only meets its read or write when they are called.
    explicit UnconsumingIO(pybind11::object stream);

    // Hands the text, strictly decoded from UTF-8, to the stream's write.
    void write(std::string_view text) const;
    // Hands the bytes to the stream's write with invalid UTF-8 dropped.
    void write(const pybind11::bytes &data) const;

    // Drains the stream, then returns all of the buffer (size None) or its first size bytes.
    // The view stays valid until the next read.
    std::string_view read(const pybind11::object &size);

    // Garbage-collector support: the stream may refer back to this object.
    int visit_references(visitproc visit, void *arg) const;
    // Hands the stream over and leaves None in its place, for the collector and the
    // deallocation to release it: later calls then meet None, whose missing read and write
    // raise AttributeError.
    unwind_safe_object take_stream();

private:
    void drain();
    unwind_safe_object held_stream() const;

    unwind_safe_object stream;
    std::string buffer;
};

} // namespace quillet
