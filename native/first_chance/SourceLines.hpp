#pragma once

#include "first_chance/first_chance.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

struct Dwfl;

namespace quillet::first_chance {

// File and line of code addresses, from the DWARF inside the loaded files themselves (no
// separate debug files, no network). One libdw session serves the whole process and every
// answer is cached per address, found or not: a cold session costs milliseconds, a cached
// lookup a fraction of a microsecond. libdw is not thread-safe on one session, so one lock
// guards the session and the cache.
class SourceLines {
public:
    SourceLines() = default;
    SourceLines(const SourceLines &) = delete;
    SourceLines &operator=(const SourceLines &) = delete;

    void lookup(const std::uintptr_t *return_addresses, std::size_t count,
                quillet_fc_source_line *lines) noexcept;

private:
    struct Answer {
        bool found = false;
        std::string file;
        std::uint32_t line = 0;
    };
    struct SessionEnd {
        void operator()(Dwfl *session) const noexcept;
    };

    std::mutex mutex_;
    std::unique_ptr<Dwfl, SessionEnd> session_;
    // Node-based: the file names handed out stay where they are while the map grows.
    std::unordered_map<std::uintptr_t, Answer> answers_;

    const Answer &answer(std::uintptr_t address);
    Answer ask_libdw(std::uintptr_t address);
    void report_loaded_files();
};

} // namespace quillet::first_chance
