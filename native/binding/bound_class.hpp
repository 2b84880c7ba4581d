#pragma once

#include <pybind11/pybind11.h>

namespace quillet {

// pybind11's class_, guarded so that Python code cannot make one native object read as another.
// Otherwise it is class_ unchanged.
//
// Every pybind11 class has the same instance layout, and CPython allows __class__ assignment
// between classes whose layouts and deallocators (tp_free) it sees as equal; the casters would
// then read one native object as another. Each bound_class therefore frees its instances through
// a deallocator of its own, which CPython compares first, so the assignment raises TypeError.
// Python subclasses keep the deallocator the interpreter gives every class statement.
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

private:
    static void give_own_deallocator(PyTypeObject &type) {
        type.tp_free = PyType_IS_GC(&type) ? free_collected : free_plain;
    }

    // The interpreter's own deallocators for what PyType_GenericAlloc allocated; as members of
    // this template, they are distinct functions for each bound class.
    static void free_plain(void *instance) { PyObject_Free(instance); }
    static void free_collected(void *instance) { PyObject_GC_Del(instance); }
};

} // namespace quillet
