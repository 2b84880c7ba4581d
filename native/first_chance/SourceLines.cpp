#include "first_chance/SourceLines.hpp"

#include <elfutils/libdwfl.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace quillet::first_chance {
namespace {

// Looks no further than the file itself: no separate debug files, never a debuginfod download.
int no_separate_debuginfo(Dwfl_Module *, void **, const char *, Dwarf_Addr, const char *,
                          const char *, GElf_Word, char **) {
    return -1;
}

const Dwfl_Callbacks callbacks = {
    dwfl_linux_proc_find_elf,
    no_separate_debuginfo,
    nullptr,
    nullptr,
};

bool holds(Dwfl_Module *module, Dwarf_Addr address) {
    Dwarf_Addr start = 0;
    Dwarf_Addr end = 0;
    dwfl_module_info(module, nullptr, &start, &end, nullptr, nullptr, nullptr, nullptr);
    return start <= address && address < end;
}

} // namespace

void SourceLines::SessionEnd::operator()(Dwfl *session) const noexcept {
    dwfl_end(session);
}

void SourceLines::lookup(const std::uintptr_t *return_addresses, std::size_t count,
                         quillet_fc_source_line *lines) noexcept {
    std::fill(lines, lines + count, quillet_fc_source_line{nullptr, 0});
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Read under the lock, so that the counts the cache follows never go back.
        follow_loaded_files(load_counts_now());
        for (std::size_t i = 0; i < count; ++i) {
            const Answer &found = answer(return_addresses[i]);
            lines[i] = {found.file, found.line};
        }
    } catch (...) {
        // Out of memory: the frames not named yet count as frames without line information.
    }
}

SourceLines::LoadCounts SourceLines::load_counts_now() noexcept {
    LoadCounts counts;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t size, void *result) {
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof info->dlpi_subs) {
                *static_cast<LoadCounts *>(result) = {info->dlpi_adds, info->dlpi_subs};
            }
            return 1; // every entry carries the same counts: the first is enough
        },
        &counts);
    return counts;
}

// After an unload an address may lie in another file than when it was answered: every answer
// goes. After a load only the misses go: the address may lie in the new file.
void SourceLines::follow_loaded_files(const LoadCounts &now) {
    if (now.unloads != answered_.unloads) {
        answers_.clear();
    } else if (now.loads != answered_.loads) {
        for (auto known = answers_.begin(); known != answers_.end();) {
            known = known->second.file == nullptr ? answers_.erase(known) : std::next(known);
        }
    }
    answered_ = now;
}

const SourceLines::Answer &SourceLines::answer(std::uintptr_t return_address) {
    const auto known = answers_.find(return_address);
    if (known != answers_.end()) {
        return known->second;
    }
    return answers_.emplace(return_address, ask_libdw(return_address)).first->second;
}

SourceLines::Answer SourceLines::ask_libdw(std::uintptr_t return_address) {
    // The return address belongs to the instruction after the call, which may sit on a later
    // line or even in the next function when the call never returns (a throw): name the call.
    const Dwarf_Addr call = return_address - 1;
    Dwfl_Module *const module = module_holding(call);
    if (module == nullptr) {
        return {};
    }
    Dwfl_Line *const line = dwfl_module_getsrc(module, call);
    if (line == nullptr) {
        return {};
    }
    int number = 0;
    const char *const file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
    if (file == nullptr) {
        return {};
    }
    return {file_names_.emplace(file).first->c_str(), static_cast<std::uint32_t>(number)};
}

// The session describes the files that were loaded when the lookup began.
Dwfl *SourceLines::session_for_loaded_files() {
    if (session_ && answered_.unloads != reported_.unloads) {
        // Reported anew, libdw would keep the module of a file loaded again under the same name
        // at the same place, though it may be another build of it: start over instead.
        session_.reset();
    }
    if (!session_) {
        session_.reset(dwfl_begin(&callbacks));
        if (!session_) {
            return nullptr;
        }
    } else if (answered_.loads == reported_.loads) {
        return session_.get();
    }
    Dwfl *const session = session_.get();
    dwfl_report_begin_add(session);
    dwfl_linux_proc_report(session, getpid());
    dwfl_report_end(session, nullptr, nullptr);
    reported_ = answered_;
    return session;
}

Dwfl_Module *SourceLines::module_holding(Dwarf_Addr address) {
    Dwfl *const session = session_for_loaded_files();
    if (session == nullptr) {
        return nullptr;
    }
    // For an address in no reported file, libdw's address index can answer with a module whose
    // range ends below the address.
    Dwfl_Module *const module = dwfl_addrmodule(session, address);
    return module != nullptr && holds(module, address) ? module : nullptr;
}

} // namespace quillet::first_chance
