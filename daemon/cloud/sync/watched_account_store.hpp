#pragma once
// The durable list of watched accounts: the safeguards file's "watchedAccountUids", which the app
// writes when the parent picks the children and the reconciliation rewrites when the service binds
// others.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sync/safeguards_file.hpp"

namespace norvale::daemon {

class WatchedAccountStore {
public:
    virtual ~WatchedAccountStore() = default;

    // The stored list, unchanged and in order.
    virtual std::expected<std::vector<std::string>, SafeguardsFileError> loadUids() const = 0;
    // Replaces the stored list with `uids`, in their order.
    virtual std::expected<void, SafeguardsFileError> saveUids(const std::vector<std::string>& uids) const = 0;
};

// The list as "watchedAccountUids" of the safeguards file at `path`. Reading fails on an unreadable
// file (a missing one included), on text that is no JSON, with "<path> is not a JSON object", and
// with "<path> has a watchedAccountUids value that is not a list of strings"; a file without the key
// holds an empty list. Saving rewrites the file through SafeguardsFile (other keys kept, never
// created).
class SafeguardsFileWatchedAccountStore final : public WatchedAccountStore {
public:
    static constexpr std::string_view key = "watchedAccountUids";

    explicit SafeguardsFileWatchedAccountStore(std::string path,
                                               const SafeguardsFileAccess& access = SafeguardsFileAccess::live());

    std::expected<std::vector<std::string>, SafeguardsFileError> loadUids() const override;
    std::expected<void, SafeguardsFileError> saveUids(const std::vector<std::string>& uids) const override;

    const std::string& path() const { return file_.path(); }

    static SafeguardsFileError malformedWatchedAccountUids(const std::string& path);

private:
    SafeguardsFile file_;
};

}  // namespace norvale::daemon
