#pragma once
// Whether a user may write to a file or folder, or to any folder above it: a place where the user
// could have put or replaced what is found there.
//
// Each entry is judged as the kernel would judge a write by the user, with one difference: the
// owner of an entry counts as able to write it whatever its mode, since the owner may change the
// mode (and the access-control list) at will. Others are judged by the group and other bits, or by
// the entry's POSIX access-control list when it has one. An entry on a read-only mount is not
// writable by anyone; uid 0 may write everything else. A folder that is sticky but writable counts
// as writable.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <unordered_map>

#include "norvale/platform/account_credentials.hpp"

namespace norvale::platform {

// What was found of one path: whether the user may write there, and whether only root could change
// that answer. The latter holds when the path named its entry with no link on the way, and the entry
// and every folder above it belong to root and are closed to the user: only root can change their
// owners, modes and access lists, or replace any of them.
struct WriteAccessFinding {
    bool writable = false;
    bool onlyRootCanChange = false;

    bool operator==(const WriteAccessFinding&) const = default;
};

// Remembers, for one user and for its own lifetime, which folders the user may write to or to one
// above them, so that many paths in the same folders cost only a resolution and a look at each file
// itself. Owners and modes change: keep a memo for one round of questions, not for later ones. One
// thread at a time.
class WriteAccessMemo {
public:
    explicit WriteAccessMemo(UserCredentials credentials);

    // As mayWriteAtOrAbove(), and whether only root could change the answer.
    std::expected<WriteAccessFinding, std::error_code> examine(const std::filesystem::path& path);

    // Whether the user may write to the entry at `path` or to any folder above it up to "/". Links
    // in the path are resolved first (by the kernel, which names the entry it reached in /proc), and
    // the entries of the resolved path are judged. A path that leads to nothing (a missing name on
    // the way, a link to nothing, a name below a file) is judged by the nearest folder that exists
    // on the way there, resolved the same way, and the folders above it: whoever may write there
    // could have put something at the path and taken it away again. A link to nothing leads on to
    // where its target would be. An error when an entry cannot be examined (no permission, a name
    // too long, too many links), and servedFileSystemError() when the path leads onto or through a
    // file system that a process serves, which is never asked (served_paths.hpp); never a guess.
    std::expected<bool, std::error_code> mayWriteAtOrAbove(const std::filesystem::path& path);

    const UserCredentials& credentials() const { return credentials_; }

private:
    std::expected<WriteAccessFinding, std::error_code> mayWriteFolderOrAbove(std::string folder);

    UserCredentials credentials_;
    // resolved folder -> whether it or one above is writable, and whether only root could change that
    std::unordered_map<std::string, WriteAccessFinding> folders_;
};

// The same question for a single path, with nothing remembered.
std::expected<bool, std::error_code> mayWriteAtOrAbove(const UserCredentials& credentials,
                                                       const std::filesystem::path& path);

}  // namespace norvale::platform
