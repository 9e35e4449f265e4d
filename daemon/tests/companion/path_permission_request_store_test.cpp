// The store of blocked executables that a child may ask to be allowed.

#include "companion/path_permission_request_store.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionPathPermissionRequest;
using Result = PathPermissionRequestStore::SubmitResult;

const contracts::Timestamp kPermissionT0 = sys_days(2024y / March / 9) + hours(10);
contracts::Timestamp at(int minute) { return kPermissionT0 + minutes(minute); }

const Result kRecorded{true, "Permission request recorded."};
const Result kNothingPending{false, "No blocked path is pending for this app."};

// The listed (tracking key, path) pairs, in order.
std::vector<std::string> keysOf(const std::vector<CompanionPathPermissionRequest>& listed) {
    std::vector<std::string> out;
    for (const auto& r : listed) out.push_back(r.trackingKey + " " + r.executablePath);
    return out;
}

class PathPermissionRequestStoreTest : public ::testing::Test {
protected:
    platform::testing::FakeWallClock clock{at(100)};
    PathPermissionRequestStore store{clock};
};

TEST_F(PathPermissionRequestStoreTest, ARequestNeedsABlockOfThatChildKeyAndPath) {
    EXPECT_EQ(store.submitRequest("501", "app:tool", "/media/Tool"), kNothingPending);
    EXPECT_TRUE(store.pending("501").empty()) << "a refused request creates nothing";

    store.recordBlockedPath("501", "app:tool", "Tool", "/media/Tool", at(1));
    EXPECT_EQ(store.submitRequest("502", "app:tool", "/media/Tool"), kNothingPending);
    EXPECT_EQ(store.submitRequest("501", "app:other", "/media/Tool"), kNothingPending);
    EXPECT_EQ(store.submitRequest("501", "app:tool", "/media/Tool2"), kNothingPending);
    EXPECT_EQ(store.pending("501")[0].state, "blocked");

    EXPECT_EQ(store.submitRequest("501", "app:tool", "/media/Tool"), kRecorded);
    const auto listed = store.pending("501");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].state, "requested");
    EXPECT_EQ(listed[0].requestedAtUtc, at(100));

    // Asking again moves the request time.
    clock.set(at(120));
    EXPECT_EQ(store.submitRequest("501", "app:tool", "/media/Tool"), kRecorded);
    EXPECT_EQ(store.pending("501")[0].requestedAtUtc, at(120));
}

TEST_F(PathPermissionRequestStoreTest, TrackingKeysIgnoreCaseButPathsAreTheFilesLinuxSees) {
    store.recordBlockedPath("501", "App:Ärger", "Game", "/tmp/Game", at(1));
    store.recordBlockedPath("501", "app:ärger", "game", "/tmp/game", at(2));

    const auto listed = store.pending("501");
    EXPECT_EQ(keysOf(listed), (std::vector<std::string>{"app:ärger /tmp/game", "app:ärger /tmp/Game"}));

    EXPECT_EQ(store.submitRequest("501", "APP:ÄRGER", "/tmp/Game"), kRecorded);
    EXPECT_EQ(store.submitRequest("501", "app:ärger", "/TMP/GAME"), kNothingPending);
    const auto after = store.pending("501");
    EXPECT_EQ(after[0].state, "blocked") << "/tmp/game was not asked about";
    EXPECT_EQ(after[1].state, "requested");
}

TEST_F(PathPermissionRequestStoreTest, ABlockAgainUpdatesTheOneEntryAndKeepsTheChildsRequest) {
    store.recordBlockedPath("501", "app:tool", "Tool", "/media/Tool", at(1));
    ASSERT_EQ(store.submitRequest("501", "app:tool", "/media/Tool"), kRecorded);
    store.recordBlockedPath("501", "APP:TOOL", "Tool 2", "/media/Tool", at(5));

    const auto listed = store.pending("501");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].trackingKey, "app:tool");
    EXPECT_EQ(listed[0].displayName, "Tool 2");
    EXPECT_EQ(listed[0].executablePath, "/media/Tool");
    EXPECT_EQ(listed[0].lastBlockedAtUtc, at(5));
    EXPECT_EQ(listed[0].requestedAtUtc, at(100));
    EXPECT_EQ(listed[0].state, "requested");
}

TEST_F(PathPermissionRequestStoreTest, ChildrenNeverSeeEachOthersEntries) {
    store.recordBlockedPath("50", "app:a", "A", "/x/a", at(1));
    store.recordBlockedPath("501", "app:b", "B", "/x/b", at(2));
    store.recordBlockedPath("5", "app:c", "C", "/x/c", at(3));

    EXPECT_EQ(keysOf(store.pending("50")), std::vector<std::string>{"app:a /x/a"});
    EXPECT_EQ(keysOf(store.pending("501")), std::vector<std::string>{"app:b /x/b"});
    EXPECT_EQ(store.submitRequest("50", "app:b", "/x/b"), kNothingPending);
    EXPECT_TRUE(store.pending("").empty());
    EXPECT_TRUE(store.pending("5011").empty());
}

TEST_F(PathPermissionRequestStoreTest, BlankKeysAndPathsAreKeptButNeverListed) {
    struct Case {
        const char* trackingKey;
        const char* path;
    };
    const Case blanks[] = {{"", "/x/a"}, {" ", "/x/b"}, {"\t\n", "/x/c"}, {"app:d", ""}, {"app:e", "  "}, {"", ""}};
    for (const auto& c : blanks) store.recordBlockedPath("501", c.trackingKey, "Blank", c.path, at(1));
    store.recordBlockedPath("501", "app:ok", "Ok", "/x/ok", at(0));
    store.recordBlockedPath("", "app:ok", "Ok", "/x/ok", at(0));

    EXPECT_EQ(keysOf(store.pending("501")), std::vector<std::string>{"app:ok /x/ok"});
    EXPECT_TRUE(store.pending("").empty()) << "a caller without identity has no entries";
    // The entries are there all the same.
    EXPECT_EQ(store.submitRequest("501", "app:d", ""), kRecorded);
}

TEST_F(PathPermissionRequestStoreTest, TheLatestBlockComesFirstAndEqualTimesKeepTheirOrder) {
    store.recordBlockedPath("501", "app:a", "A", "/x/a", at(3));
    store.recordBlockedPath("501", "app:b", "B", "/x/b", at(7));
    store.recordBlockedPath("501", "app:c", "C", "/x/c", at(5));
    store.recordBlockedPath("501", "app:d", "D", "/x/d", at(5));
    store.recordBlockedPath("501", "app:a", "A", "/x/a", at(9));

    EXPECT_EQ(keysOf(store.pending("501")),
              (std::vector<std::string>{"app:a /x/a", "app:b /x/b", "app:c /x/c", "app:d /x/d"}));
}

TEST_F(PathPermissionRequestStoreTest, AChildKeepsAtMost100EntriesDroppingTheOneBlockedLongestAgo) {
    const auto path = [](int i) { return "/x/" + std::to_string(i); };
    // Entry 40 is the one blocked longest ago, though not the first recorded.
    for (int i = 0; i < 100; ++i) store.recordBlockedPath("501", "app:k", "K", path(i), at(i == 40 ? -10 : i));
    ASSERT_EQ(store.submitRequest("501", "app:k", path(0)), kRecorded);
    store.recordBlockedPath("502", "app:k", "K", path(0), at(0));

    // A block of a known entry at the cap drops nothing.
    store.recordBlockedPath("501", "app:k", "K", path(99), at(200));
    EXPECT_EQ(store.pending("501").size(), 100u);

    store.recordBlockedPath("501", "app:k", "K", path(100), at(150));
    const auto listed = store.pending("501");
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_EQ(listed.front().executablePath, path(99));
    EXPECT_EQ(listed[1].executablePath, path(100));
    EXPECT_EQ(store.submitRequest("501", "app:k", path(40)), kNothingPending);
    EXPECT_EQ(listed.back().executablePath, path(0));
    EXPECT_EQ(listed.back().state, "requested");
    EXPECT_EQ(store.pending("502").size(), 1u) << "another child's entries do not count";
}

TEST_F(PathPermissionRequestStoreTest, AmongEqualOldestTimesTheEntryRecordedFirstGoes) {
    const auto path = [](int i) { return "/x/" + std::to_string(i); };
    for (int i = 0; i <= 101; ++i) store.recordBlockedPath("501", "app:k", "K", path(i), at(1));

    const auto listed = store.pending("501");
    ASSERT_EQ(listed.size(), 100u);
    EXPECT_EQ(listed.front().executablePath, path(2));
    EXPECT_EQ(listed.back().executablePath, path(101));
}

}  // namespace
}  // namespace norvale::daemon
