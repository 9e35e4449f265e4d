#include "monitoring/watched_policy_index.hpp"

namespace norvale::daemon {

bool WatchedPolicyIndex::isWatched(const std::optional<std::string>&) const { return false; }

WatchedPolicyIndexCache::WatchedPolicyIndexCache(std::filesystem::path policyFile)
    : policyFile_(std::move(policyFile)) {}

const WatchedPolicyIndex& WatchedPolicyIndexCache::load() { return index_; }

WatchedPolicyIndex WatchedPolicyIndexCache::parse(const std::string&) { return {}; }

}  // namespace norvale::daemon
