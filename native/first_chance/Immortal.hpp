#pragma once

#include <new>
#include <utility>

namespace quillet::first_chance {

// Holds an object that is built on first use and never destroyed: a thread may still raise and
// walk its stack while the process runs its exit handlers, after function-local statics are gone.
template <typename T>
class Immortal {
public:
    template <typename... Args>
    explicit Immortal(Args &&...args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    Immortal(const Immortal &) = delete;
    Immortal &operator=(const Immortal &) = delete;

    T &get() noexcept { return *std::launder(reinterpret_cast<T *>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace quillet::first_chance
