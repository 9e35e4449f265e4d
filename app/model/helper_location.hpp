#pragma once
// Where the root helper script is found.

#include <filesystem>

namespace norvale::app {

struct HelperLocations {
    // The installed script.
    std::filesystem::path installed;
    // A developer's copy, used only when the installed script is missing.
    std::filesystem::path development;

    static HelperLocations live();
};

// The installed script when a file exists there. Otherwise the development copy, but only when
// nobody but root could have put or changed it: the file (after its links are followed) is a
// regular file owned by root that neither its group nor others may write, in folders that are all,
// up to "/", owned by root and writable by no one else; the copy is then named by that resolved
// path, so a link changed later cannot redirect the run. Otherwise the installed path anyway, and
// the run fails in the script's interpreter.
std::filesystem::path helperPath(const HelperLocations& locations);

// The resolved path of `file` when it and every folder above it pass the check above; empty
// otherwise.
std::filesystem::path rootControlledPath(const std::filesystem::path& file);

}  // namespace norvale::app
