#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

namespace quillet {

// pybind11's class_, guarded so that Python code can neither make one native object read as
// another nor leave an instance with two of them. Otherwise it is class_ unchanged.
//
// Every pybind11 class has the same instance layout, and CPython allows __class__ assignment
// between classes whose layouts and deallocators (tp_free) it sees as equal; the casters would
// then read one native object as another. Each bound_class therefore frees its instances through
// a deallocator of its own, which CPython compares first, so the assignment raises TypeError.
// Python subclasses keep the deallocator the interpreter gives every class statement.
//
// Constructors are bound with def_init instead of def(py::init<...>()): see there.
template <typename T, typename... Options>
class bound_class : public pybind11::class_<T, Options...> {
    using base = pybind11::class_<T, Options...>;

public:
    using type_setup = void (*)(PyHeapTypeObject *);

    // further_setup changes the type before it is made ready, as py::custom_type_setup would.
    bound_class(pybind11::handle scope, const char *name, type_setup further_setup = nullptr)
        : base(scope, name,
               pybind11::custom_type_setup([further_setup](PyHeapTypeObject *heap_type) {
                   if (further_setup != nullptr) {
                       further_setup(heap_type);
                   }
                   // After the further setup: it may make the type collected.
                   give_own_deallocator(heap_type->ht_type);
               })) {}

    // Binds __init__ as .def(py::init<Arguments...>(), extra...) does, with the same signature
    // and argument conversions. pybind11 checks whether the instance is constructed only before
    // it converts the arguments, and then stores the new object regardless; a conversion or
    // the native constructor can run Python code that constructs the same instance meanwhile.
    // Here the construction that finishes second is refused with TypeError and its object
    // destroyed: the instance keeps the one it holds.
    template <typename... Arguments, typename... Extra>
    bound_class &def_init(const Extra &...extra) {
        static_assert(!base::has_alias, "def_init constructs the bound type, never an alias");
        base::def("__init__", &construct<Arguments...>,
                  pybind11::detail::is_new_style_constructor(), extra...);
        return *this;
    }

private:
    static void give_own_deallocator(PyTypeObject &type) {
        type.tp_free = PyType_IS_GC(&type) ? free_collected : free_plain;
    }

    // The interpreter's own deallocators for what PyType_GenericAlloc allocated; as members of
    // this template, they are distinct functions for each bound class.
    static void free_plain(void *instance) { PyObject_Free(instance); }
    static void free_collected(void *instance) { PyObject_GC_Del(instance); }

    template <typename... Arguments>
    static void construct(pybind11::detail::value_and_holder &self, Arguments... arguments) {
        auto made = std::make_unique<T>(std::forward<Arguments>(arguments)...);
        if (self.holder_constructed()) {
            // Destroyed before the error is raised: releasing its references can run Python code.
            made.reset();
            refuse_second_construction(self);
        }
        self.value_ptr() = made.release();
    }

    [[noreturn]] static void
    refuse_second_construction(const pybind11::detail::value_and_holder &self) {
        PyErr_Format(PyExc_TypeError,
                     "%s.__init__(): the instance was constructed by another __init__ call "
                     "while this one ran",
                     self.type->type->tp_name);
        throw pybind11::error_already_set();
    }
};

} // namespace quillet
