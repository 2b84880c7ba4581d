#pragma once

#include "first_chance/first_chance.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace quillet::first_chance {

// The process-wide handler list. Slots are filled in order and never cleared, so adding takes no
// lock and a dispatch running at the same time sees either the new handler or none of it.
// Constant-initialised: it works before any load-time initializer of the process has run.
class HandlerList {
public:
    bool add(quillet_fc_handler handler) noexcept;
    void call_newest_first(const quillet_fc_record &record) const noexcept;

private:
    static constexpr std::size_t capacity = 64;
    std::array<std::atomic<quillet_fc_handler>, capacity> handlers_{};
    std::atomic<std::size_t> claimed_{0};
};

} // namespace quillet::first_chance
