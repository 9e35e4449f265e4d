#pragma once
// One entry of the file system held by a descriptor that does not follow a final link (O_PATH with
// O_NOFOLLOW). Its kind, owner and mode are read and changed on exactly the entry that was opened,
// even if its name is swapped for a link in the meantime; a link is held as a link and never changed.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// The permission bits of `mode` (07777) as four octal digits: "0700", "1777".
std::string modeText(mode_t mode);

class EntryHandle {
public:
    // Holds the entry at `path`; a link in the last component is held as the link itself. Fails with
    // the system's error (no_such_file_or_directory when nothing is there).
    static std::expected<EntryHandle, std::error_code> open(const std::filesystem::path& path);

    // The entry's status as it is now.
    std::expected<struct stat, std::error_code> status() const;

    // Sets the permission bits (07777) to `mode`. A link is refused with too_many_symbolic_link_levels.
    std::expected<void, std::error_code> changeMode(mode_t mode) const;

    // Sets the owner and the group; -1 leaves either as it is. A link is refused like changeMode.
    std::expected<void, std::error_code> changeOwner(uid_t owner, gid_t group) const;

private:
    explicit EntryHandle(UniqueFd fd) : fd_(std::move(fd)) {}
    std::expected<void, std::error_code> refuseLink() const;

    UniqueFd fd_;
};

}  // namespace norvale::platform
