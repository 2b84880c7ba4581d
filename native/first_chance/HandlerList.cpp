#include "first_chance/HandlerList.hpp"

#include <algorithm>

namespace quillet::first_chance {

bool HandlerList::add(quillet_fc_handler handler) noexcept {
    const std::size_t slot = claimed_.fetch_add(1, std::memory_order_acq_rel);
    if (slot >= capacity) {
        return false;
    }
    handlers_[slot].store(handler, std::memory_order_release);
    return true;
}

void HandlerList::call_newest_first(const quillet_fc_record &record) const noexcept {
    std::size_t slot = std::min(claimed_.load(std::memory_order_acquire), capacity);
    while (slot > 0) {
        --slot;
        // A slot claimed but not yet stored reads as null: that handler joins from the next raise.
        if (const quillet_fc_handler handler = handlers_[slot].load(std::memory_order_acquire)) {
            try {
                handler(&record);
            } catch (...) {
                // Handlers promise not to throw; should one break that promise, the exception
                // must still not escape through the raising code.
            }
        }
    }
}

} // namespace quillet::first_chance
