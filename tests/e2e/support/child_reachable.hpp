#pragma once
// Files of root's that a test's child account must reach: folders it may pass through and programs
// it may run.

#include <filesystem>

namespace norvale::e2e {

// Lets others pass through `folder` without listing it.
inline void openForPassage(const std::filesystem::path& folder) {
    using std::filesystem::perms;
    std::filesystem::permissions(folder, perms::owner_all | perms::group_exec | perms::others_exec);
}

// Lets everyone read `path` and run it (or list it, for a folder).
inline void openToEveryone(const std::filesystem::path& path) {
    using std::filesystem::perms;
    std::filesystem::permissions(path, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                           perms::others_exec);
}

// Copies the program `from` to `to`, replacing what is there, for everyone to run.
inline void installForEveryone(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    openToEveryone(to);
}

}  // namespace norvale::e2e
