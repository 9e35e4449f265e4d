#pragma once
// The children's engine status for the session agents' polls. Every agent polls several times a
// second, while the engine's answer changes only when something changes the engine (an event, a
// tick, a new policy or snapshot, a usage edit) or time moves on. So a poll is answered from the
// last status read for its child while the engine has not changed since and the status is younger
// than `maxAge` (the monitoring's tick, which changes the engine about once a second anyway);
// otherwise the engine is asked again. A failed query is not kept: the next poll asks again.
//
// Only the engine's status is kept here: notices, path requests, guidance and lock commands come
// from their stores on every poll.
//
// Any number of threads may ask at once; the engine is asked without this cache's lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "norvale/contracts/timestamp.hpp"
#include "policy_host/policy_core_host.hpp"

namespace norvale::daemon {

class CompanionStatusCache {
public:
    using Snapshot = std::shared_ptr<const PolicyCoreStatusSnapshot>;

    // How long a status answers polls while the engine is unchanged.
    static constexpr std::chrono::milliseconds maxAge{1000};

    // `host` must outlive the cache.
    explicit CompanionStatusCache(PolicyCoreHost& host) : host_(host) {}

    CompanionStatusCache(const CompanionStatusCache&) = delete;
    CompanionStatusCache& operator=(const CompanionStatusCache&) = delete;

    // The status of `subjectPlatformId` at the poll time `at`, with the runtime ids: the kept one
    // when it still holds, else the engine's answer to a query at `at`.
    PolicyCoreHost::Result<Snapshot> status(const std::string& subjectPlatformId, contracts::Timestamp at);

private:
    struct Entry {
        Snapshot snapshot;
        std::uint64_t engineVersion = 0;  // the host's state version before the query
        contracts::Timestamp readAt{};    // the query's time
    };

    // Whether `entry` may answer a poll at `at` with the engine at `engineVersion`.
    static bool holds(const Entry& entry, std::uint64_t engineVersion, contracts::Timestamp at);
    // Stores `entry`; past a few children, forgets the statuses that can no longer answer.
    void keep(const std::string& subjectPlatformId, Entry entry);

    PolicyCoreHost& host_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace norvale::daemon
