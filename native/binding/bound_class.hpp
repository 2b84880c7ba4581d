#pragma once

#include "binding/native_type_list.hpp"
#include "binding/python_call.hpp"

#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace quillet {

// pybind11's class_, guarded so that Python code can neither make one native object read as
// another nor leave an instance with two of them. Otherwise it is class_ unchanged.
//
// Every pybind11 class has the same instance layout, so CPython would allow __class__ assignment
// between any two of them, and a Python class deriving from two of them, whose instances hold
// two native objects and could then be mixed up by __class__ assignment with instances that
// hold one; the casters would read one native object as another. Each bound_class therefore
// adds room of its own to the instance layout, never used: CPython refuses both, as it does for
// built-in types whose layouts differ.
//
// A Python class that lists one bound class and another derived from it holds one native object,
// of the derived class, as a class listing only that one does: see native_type_list.hpp.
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
                   give_own_layout(heap_type->ht_type);
                   heap_type->ht_type.tp_new = new_instance;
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
        guard_self_of_init();
        return *this;
    }

private:
    // pybind11's dispatcher, which every bound function's method definition calls.
    struct pybind11_functions : pybind11::cpp_function {
        using pybind11::cpp_function::dispatcher;
    };

    // pybind11's dispatcher of __init__ looks up this class's storage in self before anything
    // else, and ends the process when self is an instance of a bound subclass (Stopwatch.__init__
    // called on a Timeout), which keeps its storage under the subclass alone. __init__ therefore
    // goes through dispatch_init, which first settles such a self itself: one that holds its
    // native object already is left as it is, as pybind11 leaves an instance of the class itself;
    // one that has no storage for this class is refused as pybind11 refuses one of another type.
    void guard_self_of_init() {
        const pybind11::handle function = pybind11::detail::get_function(this->attr("__init__"));
        reinterpret_cast<PyCFunctionObject *>(function.ptr())->m_ml->ml_meth =
            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(dispatch_init));
    }

    static PyObject *dispatch_init(PyObject *record_object, PyObject *const *arguments,
                                   std::size_t argument_count, PyObject *keyword_names) {
        const auto *const record =
            pybind11::detail::function_record_ptr_from_PyObject(record_object);
        const auto class_type = reinterpret_cast<PyTypeObject *>(record->scope.ptr());
        PyObject *const self = PyVectorcall_NARGS(argument_count) > 0 ? arguments[0] : nullptr;
        // The common case, or one that pybind11 refuses itself, goes straight on.
        if (self != nullptr && Py_TYPE(self) != class_type &&
            PyObject_TypeCheck(self, class_type)) {
            // Pruned here too: __class__ assignment can give an instance a type that was never
            // instantiated, and so never pruned.
            if (!list_most_derived_native_types_only(Py_TYPE(self))) {
                return nullptr;
            }
            auto *const instance = reinterpret_cast<pybind11::detail::instance *>(self);
            if (holds_native_object(instance)) {
                return pybind11::none().release().ptr();
            }
            if (!has_storage_for(instance, class_type)) {
                interpreter_call([] {
                    PyErr_SetString(
                        PyExc_TypeError,
                        "__init__(self, ...) called with invalid or missing `self` argument");
                });
                return nullptr;
            }
        }
        return pybind11_functions::dispatcher(record_object, arguments, argument_count,
                                              keyword_names);
    }

    static bool holds_native_object(pybind11::detail::instance *instance) {
        for (const auto &value_and_holder : pybind11::detail::values_and_holders(instance)) {
            if (value_and_holder.holder_constructed()) {
                return true;
            }
        }
        return false;
    }

    static bool has_storage_for(pybind11::detail::instance *instance, PyTypeObject *class_type) {
        const auto *const type = pybind11::detail::get_type_info(class_type);
        return instance->get_value_and_holder(type, false).inst != nullptr;
    }

    // Every instance of the class or of a Python class built on it is made here, so that
    // pybind11 lays out its storage by its type's list of native types once that list is pruned.
    static PyObject *new_instance(PyTypeObject *type, PyObject *arguments, PyObject *keywords) {
        if (!list_most_derived_native_types_only(type)) {
            return nullptr;
        }
        return pybind11::detail::pybind11_object_new(type, arguments, keywords);
    }

    // One pointer more than the base class's layout, bound or pybind11's own.
    static void give_own_layout(PyTypeObject &type) {
        type.tp_basicsize = type.tp_base->tp_basicsize + static_cast<Py_ssize_t>(sizeof(void *));
    }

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
        interpreter_call([&self] {
            PyErr_Format(PyExc_TypeError,
                         "%s.__init__(): the instance was constructed by another __init__ call "
                         "while this one ran",
                         self.type->type->tp_name);
        });
        throw_python_error();
    }
};

} // namespace quillet
