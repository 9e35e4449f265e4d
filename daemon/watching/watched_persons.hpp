#pragma once
// The person accounts whose programs the daemon follows one by one: the children the policy guards
// and the accounts the parent watches. The orchestrator publishes them whenever its reading of the
// policy changes; the lifecycle watcher asks for every process event, so a start of anyone else
// costs it one look at the process's owner. Until the first publication every person counts.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace norvale::daemon {

class WatchedPersons {
public:
    bool contains(std::uint32_t uid) const;
    // Replaces the set with the decimal uids in `subjects` (other texts name no account here).
    // True when it changed.
    bool publish(const std::set<std::string>& subjects);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const std::vector<std::uint32_t>> uids_;  // ascending; null: not published yet
};

}  // namespace norvale::daemon
