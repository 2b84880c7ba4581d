#include "error_report/ThrownTypes.hpp"

#include <algorithm>

namespace quillet::error_report {

void ThrownTypes::add(const std::type_info *type) noexcept {
    if (type == nullptr || contains(type)) {
        return;
    }
    // Two threads adding the same new type may both store it; a duplicate costs one slot.
    const std::size_t slot = claimed_.fetch_add(1, std::memory_order_acq_rel);
    if (slot < capacity) {
        types_[slot].store(type, std::memory_order_release);
    }
}

bool ThrownTypes::contains(const std::type_info *type) const noexcept {
    const std::size_t used = std::min(claimed_.load(std::memory_order_acquire), capacity);
    for (std::size_t slot = 0; slot < used; ++slot) {
        if (types_[slot].load(std::memory_order_acquire) == type) {
            return true;
        }
    }
    return false;
}

} // namespace quillet::error_report
