#pragma once
// The daemon-side preparation of the session agents' transaction-log directory "logs/em": writable
// by every user (sticky, so no one removes another's file), owned by root, and never a link.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/platform/file_system.hpp"

namespace norvale::daemon::EmTransactionLogDirectory {

// The directory's permission bits: rwx for everyone plus the sticky bit.
inline constexpr std::uint16_t mode = 01777;

// What prepare() found and did; the payload of the diagnostic event "em_log_directory_prepared".
struct Report {
    std::string outcome{};                 // "created", "already_correct", "repaired" or "failed"
    std::string path{};                    // the directory's path
    std::string mode{};                    // permission bits after the step in octal ("1777"); empty when unreadable
    std::string previousMode{};            // bits found before; empty when nothing was there
    std::optional<std::int64_t> ownerUid{};  // owner after the step; absent when unreadable
    std::optional<std::string> error{};      // only when the outcome is "failed"

    bool operator==(const Report&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = Report;
        return record<R>(required("outcome", &R::outcome), required("path", &R::path), required("mode", &R::mode),
                         required("previousMode", &R::previousMode), optional("ownerUid", &R::ownerUid),
                         optional("error", &R::error));
    }
};

// The directory under `dataRoot`: its "logs/em".
std::filesystem::path path(const std::filesystem::path& dataRoot);

// Creates the directory (and missing parents) or repairs it: bits 01777 always, owner and group
// root when the process runs as root. A link or any other non-directory at the path is never
// followed, changed or removed. Mode and owner change through a descriptor opened without
// following links, so an entry swapped in meanwhile is never acted on. Nothing is created or changed
// when its parent "logs" is a link or, for root, not owned by root. Never fails: every problem is
// in the report.
Report prepare(const platform::FileSystem& files, const std::filesystem::path& dataRoot);

}  // namespace norvale::daemon::EmTransactionLogDirectory
