#pragma once
// The file that tells a running pairing wait of the root helper to stop: its path is handed to the
// helper, and the app creates the file when the parent gives up on the wait. Each run has its own.

#include <filesystem>

namespace norvale::app::PairingCancelFile {

// A fresh path "norvale-pair-cancel-<UUID>" (upper-case UUID, no extension) in `folder`; the file
// itself is not made.
std::filesystem::path newPath(const std::filesystem::path& folder);

// Makes the file, empty, when it does not exist yet (never through a link); false when it could not
// be made.
bool create(const std::filesystem::path& path);

// Removes the file when it is there; a file already gone, or one that cannot be removed, is no
// error: the wait it was meant for has ended.
void remove(const std::filesystem::path& path);

}  // namespace norvale::app::PairingCancelFile
