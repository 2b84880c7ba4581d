#pragma once

#include "first_chance/first_chance.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

struct Dwfl;
struct Dwfl_Module;

namespace quillet::first_chance {

// File and line of code addresses, from the DWARF inside the loaded files themselves (no
// separate debug files, no network). One libdw session serves the whole process and every
// answer is cached per address, found or not: a cold session costs milliseconds, a cached
// lookup a fraction of a microsecond. An answer holds only for the set of loaded files it was
// computed from: the loader's counts of loads and unloads, read once per lookup, say cheaply
// whether that set changed. libdw is not thread-safe on one session, so one lock guards the
// session and the cache.
class SourceLines {
public:
    SourceLines() = default;
    SourceLines(const SourceLines &) = delete;
    SourceLines &operator=(const SourceLines &) = delete;

    void lookup(const std::uintptr_t *return_addresses, std::size_t count,
                quillet_fc_source_line *lines) noexcept;

private:
    // The loader's running counts of the files it has loaded into and unloaded from the process.
    struct LoadCounts {
        unsigned long long loads = 0;
        unsigned long long unloads = 0;
    };
    struct Answer {
        const char *file = nullptr; // null: no line information
        std::uint32_t line = 0;
    };
    struct SessionEnd {
        void operator()(Dwfl *session) const noexcept;
    };

    std::mutex mutex_;
    std::unique_ptr<Dwfl, SessionEnd> session_;
    LoadCounts reported_;  // the files the session's modules describe
    LoadCounts answered_;  // the files the cached answers hold for
    std::unordered_map<std::uintptr_t, Answer> answers_;
    // Node-based and never cleared: a name handed out stays valid for the process, also after
    // the answers that named it were dropped, while another thread may still be copying it.
    std::unordered_set<std::string> file_names_;

    static LoadCounts load_counts_now() noexcept;
    void follow_loaded_files(const LoadCounts &now);
    const Answer &answer(std::uintptr_t return_address);
    Answer ask_libdw(std::uintptr_t return_address);
    Dwfl *session_for_loaded_files();
    Dwfl_Module *module_holding(std::uint64_t address);
};

} // namespace quillet::first_chance
