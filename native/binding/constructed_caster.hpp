#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace quillet {

// pybind11 hands a method raw, lazily allocated storage when its instance was made by
// __new__ alone and never constructed. This caster refuses such an instance instead:
// reference_cast_error makes the dispatcher report incompatible arguments, as it does for
// any argument it cannot convert. Specialise pybind11's type_caster<T> with it for every
// bound class.
template <typename T>
class constructed_caster : public pybind11::detail::type_caster_base<T> {
    using base = pybind11::detail::type_caster_base<T>;

public:
    bool load(pybind11::handle src, bool convert) {
        return this->template load_impl<constructed_caster>(src, convert);
    }

    // Called back by load_impl for every instance it accepts.
    void load_value(pybind11::detail::value_and_holder &&v_h) {
        if (v_h.value_ptr() == nullptr) {
            throw pybind11::reference_cast_error();
        }
        base::load_value(std::move(v_h));
    }
};

} // namespace quillet
