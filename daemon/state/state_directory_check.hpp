#pragma once
// Whether root may keep its documents in the "state" directory: every document under it is read and
// replaced by root, so a link in its place, or a folder someone else owns, would let another user
// redirect root's reads and writes.

#include <filesystem>
#include <optional>
#include <string>

namespace norvale::daemon {

// Why a root process must not use `stateDirectory`: it is a link, not a directory, or not owned by
// root. None when it may (also when nothing is there yet: root then creates it itself) and always
// none when `isRoot` is false.
std::optional<std::string> stateDirectoryRefusal(const std::filesystem::path& stateDirectory, bool isRoot);

}  // namespace norvale::daemon
