#pragma once
// The daemon's one way of reading and rewriting the safeguards file, shared by every store that
// edits a key of it (the watched accounts, the web-monitoring picks and levels).
//
// The file is the app's as much as ours: the app saves the parent's settings into it whole at any
// time, and the session agents read it. So a rewrite
// - edits only its own keys and keeps every other key as read,
// - keeps the file's owner and mode (set on the new file's descriptor before it is moved in place),
// - reads the file again just before the replace and starts over from that content when it changed
//   meanwhile, so a change the app saved between our read and our replace is kept, and
// - runs under one lock for the whole daemon, so two of our own rewrites never race each other.
// A root daemon reads only a regular file that root owns and no one else can write, opened without
// following a link: a child must not be able to plant a file that switches its own watching off.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvale::daemon {

// Why the file could not be read, edited or replaced. `message` is the text records carry.
// Codes: "not_found", "not_regular" (a link, folder or device), "untrusted", "too_large",
// "read_failed", "invalid_json", "not_a_json_object", "write_failed", "changed_meanwhile", and the
// stores' own "malformed_watched_account_uids" and "malformed_picks".
struct SafeguardsFileError {
    std::string code;
    std::string message;
};

// The file as one read found it: its bytes and what a rewrite must keep.
struct SafeguardsFileContent {
    std::string text;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0644;
};

// The file-system side of a rewrite.
class SafeguardsFileAccess {
public:
    virtual ~SafeguardsFileAccess() = default;

    // The whole file at `path`; a link is never followed and only a regular file is read.
    virtual std::expected<SafeguardsFileContent, SafeguardsFileError> read(const std::string& path) const = 0;

    // Writes `text` to a new file beside `path` with the owner and mode of `seen`, flushes it, reads
    // `path` again and moves the new file in place only when `path` still holds `seen.text`. False
    // (and nothing replaced) when it changed; a failure leaves the file as it was.
    virtual std::expected<bool, SafeguardsFileError> replaceIfUnchanged(const std::string& path,
                                                                        const SafeguardsFileContent& seen,
                                                                        std::string_view text) const = 0;

    // The machine's file system; trusting only root's files when this process runs as root.
    static const SafeguardsFileAccess& live();
};

class LiveSafeguardsFileAccess final : public SafeguardsFileAccess {
public:
    static constexpr std::size_t maxBytes = 4 * 1024 * 1024;

    // `trustOnlyRoot`: read only a file that root owns and neither its group nor others can write.
    explicit LiveSafeguardsFileAccess(bool trustOnlyRoot);

    std::expected<SafeguardsFileContent, SafeguardsFileError> read(const std::string& path) const override;
    std::expected<bool, SafeguardsFileError> replaceIfUnchanged(const std::string& path,
                                                                const SafeguardsFileContent& seen,
                                                                std::string_view text) const override;

private:
    bool trustOnlyRoot_;
};

class SafeguardsFile {
public:
    using Json = nlohmann::json;
    // Changes `object` in place; true when the file must be rewritten, false to leave it alone.
    using Edit = std::function<std::expected<bool, SafeguardsFileError>(Json& object)>;

    // How often an edit is redone when the file keeps changing under it before the rewrite gives up.
    static constexpr int maxAttempts = 4;

    explicit SafeguardsFile(std::string path, const SafeguardsFileAccess& access = SafeguardsFileAccess::live());

    // The file's top-level object. Fails when the file cannot be read, is not JSON, or its top
    // level is no object ("<path> is not a JSON object").
    std::expected<Json, SafeguardsFileError> readObject() const;

    // Reads the object, applies `edit` and, when it asks for it, replaces the file with the edited
    // object (pretty-printed, keys sorted, "/" not escaped). True when the file was rewritten. The
    // file is never created: a missing file is a failure.
    std::expected<bool, SafeguardsFileError> edit(const Edit& edit) const;

    // The text a rewrite writes for `object`.
    static std::string serialize(const Json& object);

    const std::string& path() const { return path_; }

    // The lock every rewrite of the safeguards file by this process runs under.
    static std::mutex& rewriteLock();

private:
    std::expected<Json, SafeguardsFileError> parse(const SafeguardsFileContent& content) const;

    std::string path_;
    const SafeguardsFileAccess* access_;
};

}  // namespace norvale::daemon
