#pragma once
// Making a folder with every missing folder above it, as a root process may do on a path that
// others could try to redirect: no link is ever followed.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace norvale::platform {

// Which folders that already stand on the path the walk accepts.
enum class ExistingFolders {
    // Any real folder, whoever owns it.
    anyOwner,
    // Only folders of root or of the process's own user that no other user can change: a folder
    // writable by its group or by others is refused unless it is sticky (like /tmp), where others
    // cannot rename or remove what is not theirs. Nothing on the path can then be swapped after
    // the walk. The folders the walk makes itself are checked for their owner only.
    ownedByUs,
};

struct DirectoryTreeError {
    // "link_in_path": a link stands at some level of the path;
    // "not_a_folder": an entry of another kind stands at some level;
    // "untrusted_folder": an existing folder fails the owner or mode check;
    // "create_failed": a folder could not be made or opened.
    std::string code;
    std::string message;    // names the level and the cause
    std::error_code cause;  // ELOOP, ENOTDIR, EPERM, or what the system reported
};

// Creates the folder `path` and every missing folder above it, each with `mode` (less the
// process's umask). The path is walked one level at a time through descriptors opened without
// following links, from "/" for an absolute path and from the working folder for a relative one,
// and each missing level is made inside the descriptor of the level above it: a name swapped for a
// link during the walk cannot redirect it. Existing folders keep their owner and mode; `existing`
// says which of them are accepted. The first refusal or failure ends the walk; what was made before
// it stays.
std::expected<void, DirectoryTreeError> createDirectoryTree(const std::filesystem::path& path, mode_t mode,
                                                            ExistingFolders existing);

}  // namespace norvale::platform
