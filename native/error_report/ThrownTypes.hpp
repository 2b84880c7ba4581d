#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <typeinfo>

namespace quillet::error_report {

// The types of the exceptions thrown through the package's throw hook (or made by it without a
// throw), by the identity of their type_info objects. Every module links its own static C++
// runtime with hidden symbols, so a type_info object met here belongs to one of the package's
// modules: an exception of another extension module has the same type name but never the same
// type_info object.
// Lock-free and allocation-free, as the throw hook needs; constant-initialised.
class ThrownTypes {
public:
    void add(const std::type_info *type) noexcept;
    bool contains(const std::type_info *type) const noexcept;

private:
    // Far above the number of exception types a module throws; when full, further types count
    // as foreign, which costs them their trace but never misleads.
    static constexpr std::size_t capacity = 512;
    std::array<std::atomic<const std::type_info *>, capacity> types_{};
    std::atomic<std::size_t> claimed_{0};
};

} // namespace quillet::error_report
