// The throw hook: every module is linked with --wrap for the three ways its static C++ runtime
// starts an exception, so each throw of the module's own code and of the runtime's library
// code (vector::at, stoi, bad_alloc, ...) raises a first-chance record before it unwinds.
#include "error_report/cpp_throw_record.hpp"
#include "first_chance/first_chance.h"

#include <cstring>
#include <exception>
#include <typeinfo>
#include <utility>

extern "C" {
[[noreturn]] void __real___cxa_throw(void *object, std::type_info *type, void (*destroy)(void *));
[[noreturn]] void __real___cxa_rethrow();
[[noreturn]] void __real__ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(
    std::exception_ptr thrown);
}

namespace quillet::error_report {
namespace {

// libstdc++'s exception_ptr is a single pointer to the thrown object (its library ABI);
// there is no accessor for it.
const void *thrown_object(const std::exception_ptr &thrown) noexcept {
    static_assert(sizeof(std::exception_ptr) == sizeof(void *));
    const void *object = nullptr;
    std::memcpy(&object, &thrown, sizeof object);
    return object;
}

void raise_record(const void *object, const std::type_info *type,
                  const void *raise_site) noexcept {
    quillet_fc_record record{};
    record.code = cpp_throw_code;
    record.parameter_count = cpp_throw_parameters;
    record.parameters[0] = cpp_throw_magic;
    record.parameters[1] = reinterpret_cast<std::uintptr_t>(object);
    record.parameters[2] = reinterpret_cast<std::uintptr_t>(type);
    record.raise_site = raise_site;
    quillet_fc_dispatch(&record);
}

} // namespace
} // namespace quillet::error_report

using quillet::error_report::raise_record;
using quillet::error_report::thrown_object;

extern "C" [[noreturn]] void __wrap___cxa_throw(void *object, std::type_info *type,
                                                void (*destroy)(void *)) {
    raise_record(object, type, __builtin_return_address(0));
    __real___cxa_throw(object, type, destroy);
}

// A rethrow of something that is no C++ exception of this runtime (the forced unwind that ends a
// thread, passed on by pybind11's dispatcher) raises no record: it has no C++ type to report.
extern "C" [[noreturn]] void __wrap___cxa_rethrow() {
    {
        const std::exception_ptr current = std::current_exception();
        if (current) {
            raise_record(thrown_object(current), current.__cxa_exception_type(),
                         __builtin_return_address(0));
        }
    }
    __real___cxa_rethrow();
}

extern "C" [[noreturn]] void __wrap__ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(
    std::exception_ptr thrown) {
    raise_record(thrown_object(thrown), thrown.__cxa_exception_type(),
                 __builtin_return_address(0));
    __real__ZSt17rethrow_exceptionNSt15__exception_ptr13exception_ptrE(std::move(thrown));
}
