// Readers of the live watched-account set while the reconciliation replaces it, as the monitoring
// orchestrator and the enrollment read it beside the cloud sync. Built into a program of its own so
// that a ThreadSanitizer build (-DNORVALE_TSAN=ON) can build just it and run it with `ctest -L tsan`;
// in every build each snapshot must be a whole set, never a mix of two.

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/sync/watched_account_reconciler.hpp"

namespace norvale::daemon {
namespace watched_account_threads {

using Strings = std::vector<std::string>;

class MemoryStore final : public WatchedAccountStore {
public:
    std::expected<Strings, SafeguardsFileError> loadUids() const override {
        std::lock_guard lock(mutex_);
        return uids_;
    }
    std::expected<void, SafeguardsFileError> saveUids(const Strings& uids) const override {
        std::lock_guard lock(mutex_);
        uids_ = uids;
        return {};
    }

private:
    mutable std::mutex mutex_;
    mutable Strings uids_;
};

TEST(WatchedAccountSetThreads, ReadersSeeWholeSetsWhileTheReconcilerReplacesThem) {
    const std::set<std::string> small{"1001"};
    const std::set<std::string> large{"1001", "1002", "1003", "1004", "1005", "1006", "1007", "1008"};
    const nlohmann::json smallBindings = nlohmann::json::parse(R"([{"user_sid":"1001"}])");
    nlohmann::json largeBindings = nlohmann::json::array();
    for (const auto& uid : large) largeBindings.push_back({{"user_sid", uid}});

    MemoryStore store;
    WatchedAccountSet live({"1001"});
    WatchedAccountReconciler reconciler(store, live, nullptr);
    const WatchedAccountSource& source = live;

    std::atomic<bool> done{false};
    std::atomic<int> mixed{0};
    std::atomic<long> reads{0};
    std::vector<std::jthread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, i] {
            while (!done.load()) {
                if (i % 2 == 0) {
                    const auto seen = source.current();
                    if (seen != small && seen != large) ++mixed;
                } else {
                    const auto seen = live.sortedUids();
                    if (seen.size() != small.size() && seen.size() != large.size()) ++mixed;
                }
                ++reads;
            }
        });
    }
    for (int round = 0; round < 400; ++round) {
        const auto& bindings = round % 2 == 0 ? largeBindings : smallBindings;
        const auto record = reconciler.reconcile(WatchedAccountBindings::parse(&bindings, 1000), std::nullopt, "mac-1",
                                                 round, std::nullopt, "remote_policy_refresh");
        EXPECT_EQ(record.status, "applied") << round;
    }
    done = true;
    readers.clear();

    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(live.current(), small);
}

}  // namespace watched_account_threads
}  // namespace norvale::daemon
