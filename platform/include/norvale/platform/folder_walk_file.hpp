#pragma once
// Reading and replacing a file that lies below a folder another user controls (a child's home),
// for a process that may read and write anything. No step of the way is trusted: every folder on
// the way is opened from the one before it without following a link, the file itself is opened
// without following a link or blocking on a pipe, must be a regular file and is read under a size
// cap, and a replacement is made, owned and moved into place through the last folder's descriptor,
// so a link or rename planted by that user cannot send a read or a write outside the folder. Nor can
// a file system that user has a process serve there hold the reader: no step asks one (the walk of
// served_paths.hpp), and a file on or behind one cannot be read or replaced ("read_failed",
// "write_failed").

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform {

// Why a file below a folder could not be read or replaced. Codes: "not_found" (the file or a
// folder on the way does not exist), "access_denied" (opening or reading was refused), "unsafe"
// (a link, or something other than a folder or regular file, on the way or at the file),
// "too_large", "read_failed", "write_failed".
struct FolderWalkError {
    std::string code;
    std::string message;
};

// The whole file at `relative` (plain names joined by "/", no "..") below `base`, at most
// `maxBytes` bytes. `base` itself is opened as a folder and may be reached through links.
std::expected<std::string, FolderWalkError> readFileBelow(const std::filesystem::path& base,
                                                          const std::filesystem::path& relative, std::size_t maxBytes);

// Who owns a replaced file and its permissions.
struct ReplacementOwner {
    uid_t owner = 0;
    gid_t groupWhenNew = 0;  // the group when the former file's attributes cannot be read
    mode_t modeWhenNew = 0644;  // the permissions then
};

// Replaces the file at `relative` below `base` with `contents`: a new file made beside it (never
// following or reusing an existing name), given `owner.owner`, the former file's group and
// permissions (set-id bits dropped) or the defaults of `owner` when there is no former regular file,
// synced, renamed over the old one and the folder synced. On any failure the old file is untouched.
std::expected<void, FolderWalkError> replaceFileBelow(const std::filesystem::path& base,
                                                      const std::filesystem::path& relative, std::string_view contents,
                                                      const ReplacementOwner& owner);

}  // namespace norvale::platform
