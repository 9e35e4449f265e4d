#include "judging/child_write_access.hpp"

#include <memory>
#include <string>
#include <utility>

#include "norvale/platform/write_access.hpp"

namespace norvale::daemon {

namespace {

// More than the programs and libraries a busy account starts within the lifetime.
constexpr std::size_t maxClosedPaths = 4096;

// Whether what was learnt at `at` still holds at `now` for `lifetime` seconds (a clock that went
// back makes it old).
bool stillHolds(double at, double now, double lifetime) { return now >= at && now - at < lifetime; }

}  // namespace

FileSystemChildWriteAccess::FileSystemChildWriteAccess(Dependencies dependencies) : dependencies_(dependencies) {
    if (dependencies_.credentials == nullptr) dependencies_.credentials = &databases_;
    if (dependencies_.clock == nullptr) dependencies_.clock = &systemClock_;
}

WritableByChild FileSystemChildWriteAccess::forAccount(std::uint32_t uid) const {
    // Shared, so that the copies the guard makes of the question share what was learnt of folders.
    auto memo = std::make_shared<platform::WriteAccessMemo>(credentialsOf(uid));
    return [this, memo](const std::string& path) {
        if (knownClosed(memo->credentials(), path)) return false;
        const auto found = memo->examine(path);
        if (!found) return false;
        if (found->onlyRootCanChange) noteClosed(memo->credentials(), path);
        return found->writable;
    };
}

bool FileSystemChildWriteAccess::knownClosed(const platform::UserCredentials& credentials,
                                             const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto closed = closed_.find(credentials.uid);
    if (closed == closed_.end() || closed->second.credentials != credentials) return false;
    const auto found = closed->second.foundAt.find(path);
    if (found == closed->second.foundAt.end()) return false;
    const double now = dependencies_.clock->uptimeSeconds();
    return stillHolds(found->second, now, closedToAccountLifetime);
}

void FileSystemChildWriteAccess::noteClosed(const platform::UserCredentials& credentials,
                                            const std::string& path) const {
    std::lock_guard lock(mutex_);
    const double now = dependencies_.clock->uptimeSeconds();
    Closed& closed = closed_[credentials.uid];
    if (closed.credentials != credentials) closed = Closed{.credentials = credentials, .foundAt = {}};
    // The paths of many programs come and go: the old ones go before the set grows.
    if (closed.foundAt.size() >= maxClosedPaths) {
        std::erase_if(closed.foundAt, [&](const auto& entry) {
            return !stillHolds(entry.second, now, closedToAccountLifetime);
        });
        if (closed.foundAt.size() >= maxClosedPaths) closed.foundAt.clear();
    }
    closed.foundAt.insert_or_assign(path, now);
}

platform::UserCredentials FileSystemChildWriteAccess::credentialsOf(std::uint32_t uid) const {
    const auto fresh = [](const Kept& kept, double now) { return stillHolds(kept.readAt, now, credentialsLifetime); };
    {
        std::lock_guard lock(mutex_);
        const auto kept = kept_.find(uid);
        if (kept != kept_.end() && fresh(kept->second, dependencies_.clock->uptimeSeconds())) {
            return kept->second.credentials;
        }
    }
    // Read without the lock: the databases may be a network service away, and other accounts'
    // questions need not wait for it.
    const double readAt = dependencies_.clock->uptimeSeconds();
    const auto lookup = dependencies_.credentials->credentials(uid);
    // Databases that could not be read: the uid alone, and asked again next time, since groups
    // missed now would make places the child may write look closed to it. A uid with no account
    // holds no groups: that answer is kept as an account's is.
    if (!lookup) return platform::UserCredentials{.uid = uid};
    auto read = lookup->value_or(platform::UserCredentials{.uid = uid});

    std::lock_guard lock(mutex_);
    const double now = dependencies_.clock->uptimeSeconds();
    std::erase_if(kept_, [&](const auto& entry) { return !fresh(entry.second, now); });
    // A read that another caller began later has the last word.
    const auto [kept, added] = kept_.try_emplace(uid, Kept{read, readAt});
    if (!added && kept->second.readAt <= readAt) kept->second = Kept{read, readAt};
    return read;
}

}  // namespace norvale::daemon
