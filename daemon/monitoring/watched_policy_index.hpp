#pragma once
// The orchestrator's reading of the policy file: which accounts the policy guards and which apps
// (tracking keys, bundle identifiers and their prefixes) it watches. The file is parsed again only
// when its size or modification time changed.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace norvale::daemon {

struct WatchedPolicyIndex {
    std::set<std::string> guardedUids{};     // decimal uids, as the policy file writes them
    std::set<std::string> watchedKeys{};     // lower-case keys and exact bundle identifiers
    std::set<std::string> watchedPrefixes{};  // lower-case bundle identifier prefixes

    bool operator==(const WatchedPolicyIndex&) const = default;

    // Whether the policy watches the app with this bundle identifier; none or empty: no.
    bool isWatched(const std::optional<std::string>& bundleId) const;
};

class WatchedPolicyIndexCache {
public:
    explicit WatchedPolicyIndexCache(std::filesystem::path policyFile);

    // The index of the file as it is now; a missing or unreadable file gives an empty index, which
    // is kept until the file changes.
    const WatchedPolicyIndex& load();

    // The index read from a policy document; empty when it is not a JSON object.
    static WatchedPolicyIndex parse(const std::string& document);

private:
    std::filesystem::path policyFile_;
    WatchedPolicyIndex index_{};
    std::optional<std::string> fingerprint_{};
};

}  // namespace norvale::daemon
