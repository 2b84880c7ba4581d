#include "first_chance/SourceLines.hpp"

#include <elfutils/libdwfl.h>
#include <unistd.h>

#include <algorithm>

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

} // namespace

void SourceLines::SessionEnd::operator()(Dwfl *session) const noexcept {
    dwfl_end(session);
}

void SourceLines::lookup(const std::uintptr_t *return_addresses, std::size_t count,
                         quillet_fc_source_line *lines) noexcept {
    std::fill(lines, lines + count, quillet_fc_source_line{nullptr, 0});
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) {
            const Answer &found = answer(return_addresses[i]);
            if (found.found) {
                lines[i] = {found.file.c_str(), found.line};
            }
        }
    } catch (...) {
        // Out of memory: the frames not named yet count as frames without line information.
    }
}

const SourceLines::Answer &SourceLines::answer(std::uintptr_t return_address) {
    const auto known = answers_.find(return_address);
    if (known != answers_.end()) {
        return known->second;
    }
    return answers_.emplace(return_address, ask_libdw(return_address)).first->second;
}

SourceLines::Answer SourceLines::ask_libdw(std::uintptr_t return_address) {
    if (!session_) {
        session_.reset(dwfl_begin(&callbacks));
        if (!session_) {
            return {};
        }
        report_loaded_files();
    }
    // The return address belongs to the instruction after the call, which may sit on a later
    // line or even in the next function when the call never returns (a throw): name the call.
    const Dwarf_Addr call = return_address - 1;
    Dwfl_Module *module = dwfl_addrmodule(session_.get(), call);
    if (module == nullptr) {
        // A file loaded after the last report; each address comes here once, its answer cached.
        report_loaded_files();
        module = dwfl_addrmodule(session_.get(), call);
    }
    if (module == nullptr) {
        return {};
    }
    Dwfl_Line *line = dwfl_module_getsrc(module, call);
    if (line == nullptr) {
        return {};
    }
    int number = 0;
    const char *file = dwfl_lineinfo(line, nullptr, &number, nullptr, nullptr, nullptr);
    if (file == nullptr) {
        return {};
    }
    return {true, file, static_cast<std::uint32_t>(number)};
}

void SourceLines::report_loaded_files() {
    Dwfl *session = session_.get();
    dwfl_report_begin_add(session);
    dwfl_linux_proc_report(session, getpid());
    dwfl_report_end(session, nullptr, nullptr);
}

} // namespace quillet::first_chance
