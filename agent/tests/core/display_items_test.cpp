#include "core/display_items.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvale::agent {
namespace {

using contracts::Timestamp;
using namespace std::chrono;

Timestamp at(int hour, int minute) { return Timestamp{sys_days{2026y / 3 / 14} + hours{hour} + minutes{minute}}; }

DisplayLocale in(QLocale::Language language, QLocale::Country country) {
    return DisplayLocale{QLocale(language, country), QTimeZone::utc()};
}

contracts::CompanionQuotaStatus quota(std::string key, std::string name, std::int64_t limit = 0,
                                      std::int64_t remaining = 0) {
    contracts::CompanionQuotaStatus status;
    status.trackingKey = std::move(key);
    status.displayName = std::move(name);
    status.dailyLimitSeconds = limit;
    status.remainingSeconds = remaining;
    return status;
}

contracts::CompanionWatchedApp watched(std::string key, std::string name) {
    contracts::CompanionWatchedApp app;
    app.trackingKey = std::move(key);
    app.displayName = std::move(name);
    return app;
}

template <class Item>
std::vector<std::string> keysOf(const std::vector<Item>& items) {
    std::vector<std::string> keys;
    for (const Item& item : items) keys.push_back(item.trackingKey);
    return keys;
}

// Quotas and watched apps share one order; both lists are checked against every case.
TEST(DisplayNameOrder, QuotasAndWatchedAppsSortByNameInTheUsersLocaleIgnoringCaseAndStably) {
    struct Case {
        std::string what;
        DisplayLocale display;
        std::vector<std::string> names;  // the daemon's order; the key of each is its position
        std::vector<std::string> expectedKeys;
    };
    const DisplayLocale english = in(QLocale::English, QLocale::UnitedStates);
    const std::vector<Case> cases{
        {"same name in two cases keeps the daemon's order", english, {"alpha", "Alpha"}, {"0", "1"}},
        {"and the other way round", english, {"Alpha", "alpha"}, {"0", "1"}},
        {"Zoo after alpha", english, {"Zoo", "alpha", "Alpha"}, {"1", "2", "0"}},
        {"case does not sort capitals first", english, {"banana", "Apple", "cherry", "apple"}, {"1", "3", "0", "2"}},
        {"accented letters sort with their base letter", english, {"Zebra", "\u00c9mile", "Eve"}, {"1", "2", "0"}},
        {"German puts umlauts with their vowel", in(QLocale::German, QLocale::Germany), {"Zug", "\u00c4pfel"},
         {"1", "0"}},
        {"Swedish puts them after z", in(QLocale::Swedish, QLocale::Sweden), {"Zug", "\u00c4pfel"}, {"0", "1"}},
        {"equal names among others keep their order", english, {"b", "a", "B", "c", "b"}, {"1", "0", "2", "4", "3"}},
        {"empty list", english, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<contracts::CompanionQuotaStatus> statuses;
        std::vector<contracts::CompanionWatchedApp> apps;
        for (std::size_t i = 0; i < c.names.size(); ++i) {
            statuses.push_back(quota(std::to_string(i), c.names[i]));
            apps.push_back(watched(std::to_string(i), c.names[i]));
        }
        EXPECT_EQ(keysOf(QuotaItem::list(statuses, c.display)), c.expectedKeys);
        EXPECT_EQ(keysOf(WatchedAppItem::list(apps, c.display)), c.expectedKeys);
    }
}

TEST(PathPermissionOrder, MostRecentBlockFirstAndTiesInTheDaemonsOrder) {
    struct Case {
        std::string what;
        std::vector<Timestamp> blockedAt;  // the daemon's order; the key of each is its position
        std::vector<std::string> expectedKeys;
    };
    const std::vector<Case> cases{
        {"newest first", {at(9, 0), at(11, 0), at(10, 0)}, {"1", "2", "0"}},
        {"same moment keeps the daemon's order", {at(10, 0), at(10, 0)}, {"0", "1"}},
        {"ties among others", {at(8, 0), at(10, 0), at(9, 0), at(10, 0)}, {"1", "3", "2", "0"}},
        {"one microsecond apart", {at(10, 0), at(10, 0) + microseconds{1}}, {"1", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<contracts::CompanionPathPermissionRequest> requests;
        for (std::size_t i = 0; i < c.blockedAt.size(); ++i) {
            contracts::CompanionPathPermissionRequest request;
            request.trackingKey = std::to_string(i);
            request.executablePath = "/home/kid/run" + std::to_string(i);
            request.lastBlockedAtUtc = c.blockedAt[i];
            requests.push_back(request);
        }
        EXPECT_EQ(keysOf(PathPermissionItem::list(requests, in(QLocale::English, QLocale::UnitedStates))),
                  c.expectedKeys);
    }
}

TEST(MostConstrained, SmallestRemainingAmongLimitedItemsFirstOnATie) {
    struct Limit {
        std::int64_t daily;
        std::int64_t remaining;
    };
    struct Case {
        std::string what;
        std::vector<Limit> items;  // the key of each is its position
        std::optional<std::string> expectedKey;
    };
    const std::vector<Case> cases{
        {"empty list", {}, std::nullopt},
        {"no daily limit above 0", {{0, 10}, {0, 0}, {-60, 5}}, std::nullopt},
        {"first of two at 120", {{3600, 300}, {3600, 120}, {1800, 120}}, "1"},
        {"unlimited item with less time is passed over", {{0, 5}, {3600, 900}, {-1, 1}}, "1"},
        {"negative remaining is the smallest", {{3600, 0}, {3600, -30}}, "1"},
        {"only one limited", {{60, 60}}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<QuotaItem> items;
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            items.push_back(QuotaItem{.trackingKey = std::to_string(i),
                                      .displayName = "Same",
                                      .state = "active",
                                      .statusMessage = "",
                                      .remainingSeconds = c.items[i].remaining,
                                      .usedSeconds = 0,
                                      .dailyLimitSeconds = c.items[i].daily});
        }
        const std::optional<QuotaItem> found = mostConstrained(items);
        ASSERT_EQ(found.has_value(), c.expectedKey.has_value());
        if (found) {
            EXPECT_EQ(found->trackingKey, *c.expectedKey);
        }
    }
}

TEST(DisplayItems, CarryTheirRecordsFields) {
    contracts::CompanionQuotaStatus status{.trackingKey = "screen:device",
                                           .displayName = "Screen time",
                                           .state = "warning",
                                           .reasonCode = "limit",
                                           .statusMessage = "5 minutes left",
                                           .remainingSeconds = 300,
                                           .usedSeconds = 3300,
                                           .dailyLimitSeconds = 3600,
                                           .updatedAtUtc = at(12, 0),
                                           .temporaryUnlockUntil = std::nullopt};
    EXPECT_EQ(QuotaItem::from(status), (QuotaItem{.trackingKey = "screen:device",
                                                  .displayName = "Screen time",
                                                  .state = "warning",
                                                  .statusMessage = "5 minutes left",
                                                  .remainingSeconds = 300,
                                                  .usedSeconds = 3300,
                                                  .dailyLimitSeconds = 3600}));
    EXPECT_EQ(QuotaItem::from(status).id(), "screen:device");

    contracts::CompanionDeviceLockCommand command{.commandId = "c1",
                                                  .trackingKey = "screen:device",
                                                  .displayName = "Screen time",
                                                  .message = "Time to stop.",
                                                  .remainingSeconds = 45,
                                                  .lockAtUtc = at(12, 1),
                                                  .shouldLockNow = true,
                                                  .unlockCount = 2};
    EXPECT_EQ(DeviceLockCardState::from(command), (DeviceLockCardState{.displayName = "Screen time",
                                                                       .message = "Time to stop.",
                                                                       .remainingSeconds = 45,
                                                                       .lockAtUtc = at(12, 1),
                                                                       .shouldLockNow = true,
                                                                       .unlockCount = 2}));
}

TEST(WatchedAppItem, CanBeClosedOnlyWithProcessesRunning) {
    struct Case {
        std::optional<std::int64_t> remaining;
        std::int64_t processes;
        bool canKill;
        std::string detail;
    };
    const std::vector<Case> cases{
        {std::nullopt, 0, false, "no limit, 0 active process(es), state idle"},
        {600, 1, true, "600s remaining, 1 active process(es), state idle"},
        {600, -1, false, "600s remaining, -1 active process(es), state idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        contracts::CompanionWatchedApp app = watched("app:game", "Game");
        app.state = "idle";
        app.remainingSeconds = c.remaining;
        app.activeProcessCount = c.processes;
        app.activeProcessIds = {4242};
        EXPECT_EQ(WatchedAppItem::from(app), (WatchedAppItem{.trackingKey = "app:game",
                                                             .displayName = "Game",
                                                             .detailText = c.detail,
                                                             .canKill = c.canKill}));
    }
}

TEST(PathPermissionItem, CanBeRequestedOnlyUntilTheChildHasAsked) {
    const DisplayLocale display = in(QLocale::English, QLocale::UnitedStates);
    contracts::CompanionPathPermissionRequest request{.trackingKey = "path:tool",
                                                      .displayName = "tool",
                                                      .executablePath = "/home/kid/bin/tool",
                                                      .lastBlockedAtUtc = at(15, 45),
                                                      .requestedAtUtc = std::nullopt,
                                                      .state = "blocked"};
    const PathPermissionItem open = PathPermissionItem::from(request, display);
    EXPECT_TRUE(open.canRequestPermission);
    EXPECT_EQ(open.detailText, "Blocked at 3:45 PM. Path: /home/kid/bin/tool");
    EXPECT_EQ(open.id(), "path:tool|/home/kid/bin/tool");

    request.requestedAtUtc = at(15, 50);
    request.state = "requested";
    const PathPermissionItem asked = PathPermissionItem::from(request, display);
    EXPECT_FALSE(asked.canRequestPermission);
    EXPECT_EQ(asked.detailText, "Blocked at 3:45 PM. Requested at 3:50 PM.");
    EXPECT_EQ(asked.executablePath, "/home/kid/bin/tool");
    EXPECT_NE(asked, open);
}

}  // namespace
}  // namespace norvale::agent
