#include "lock_clock/seen_local_account_store.hpp"

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Json = contracts::coding::Json;

constexpr std::uint32_t firstPersonUid = 1000;
// 2025-03-01T08:15:00.25Z
const platform::WallTime sighting = platform::WallTime(1740816900s + 250ms);
constexpr double sightingSince2001 = 1740816900.25 - 978307200.0;

class SeenLocalAccountStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<SeenLocalAccountStore> open() {
        return std::make_unique<SeenLocalAccountStore>(file, clock, firstPersonUid, &log);
    }
    std::string contents() const { return testing::TemporaryDirectory::read(file); }

    testing::TemporaryDirectory root;
    std::filesystem::path file = root / "state/seen-local-accounts.json";
    platform::testing::FakeWallClock clock{sighting};
    platform::CapturingLogSink log;
};

TEST_F(SeenLocalAccountStoreTest, ObservableUids) {
    struct Case {
        std::string uid;
        bool observable;
    };
    const Case cases[] = {
        {"1000", true},       {"999", false},       {"1001", true},          {" 1001\n", true},
        {"+1600", true},      {"2147483646", true}, {"2147483647", false},   {"0", false},
        {"-1001", false},     {"", false},          {"10a1", false},         {"99999999999999999999", false},
        {"1 001", false},     {"\t\r\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SeenLocalAccountStore::isObservableUid(c.uid, firstPersonUid), c.observable) << '"' << c.uid << '"';
    }
}

TEST_F(SeenLocalAccountStoreTest, AFirstSightingIsRecordedOnceUnderTheTrimmedText) {
    auto store = open();
    EXPECT_TRUE(store->tryMarkObserved(" 1001\n", "session_observed"));
    EXPECT_FALSE(store->tryMarkObserved("1001", "session_observed"));
    EXPECT_FALSE(store->tryMarkObserved("\t1001 ", "other"));
    EXPECT_TRUE(store->isSeen("1001"));
    EXPECT_TRUE(store->isSeen(" 1001 "));

    EXPECT_EQ(contents(), R"({"records":{"1001":{"firstObservedAtUtc":)" + Json(sightingSince2001).dump() +
                              R"(,"trigger":"session_observed"}},"schemaVersion":1})");
    EXPECT_EQ(platform::permissionsOf(file), 0600u);
    EXPECT_EQ(log.messages("seen-accounts"),
              std::vector<std::string>{"Observed new user UID 1001; marked pending local account report."});
}

TEST_F(SeenLocalAccountStoreTest, UidsOutsideTheRangeAreNeitherRecordedNorWritten) {
    auto store = open();
    for (const std::string uid : {"999", "0", "-1001", "2147483647", "", "10a1", "99999999999999999999"}) {
        EXPECT_FALSE(store->tryMarkObserved(uid, "session_observed")) << uid;
        EXPECT_FALSE(store->isSeen(uid)) << uid;
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(store->consumePendingReport());
}

TEST_F(SeenLocalAccountStoreTest, APlusSignMakesAnotherText) {
    auto store = open();
    EXPECT_TRUE(store->tryMarkObserved("+1600", "session_observed"));
    EXPECT_TRUE(store->tryMarkObserved("1600", "session_observed"));
    EXPECT_EQ(Json::parse(contents())["records"].size(), 2u);
}

TEST_F(SeenLocalAccountStoreTest, ManyNewUidsGiveOnePendingReport) {
    auto store = open();
    EXPECT_FALSE(store->consumePendingReport());
    for (const std::string uid : {"1001", "1002", "1003"}) EXPECT_TRUE(store->tryMarkObserved(uid, "session_observed"));
    EXPECT_TRUE(store->consumePendingReport());
    EXPECT_FALSE(store->consumePendingReport());

    EXPECT_FALSE(store->tryMarkObserved("1002", "session_observed"));  // seen before: nothing to report
    EXPECT_FALSE(store->consumePendingReport());
    EXPECT_TRUE(store->tryMarkObserved("1004", "session_observed"));
    EXPECT_TRUE(store->consumePendingReport());
}

TEST_F(SeenLocalAccountStoreTest, TheSetSurvivesARestartButThePendingFlagDoesNot) {
    {
        auto store = open();
        store->tryMarkObserved("1001", "session_observed");
    }
    auto store = open();
    EXPECT_TRUE(store->isSeen("1001"));
    EXPECT_FALSE(store->consumePendingReport());
    EXPECT_FALSE(store->tryMarkObserved("1001", "session_observed"));
    clock.advance(1s);
    EXPECT_TRUE(store->tryMarkObserved("1002", "session_observed"));
    const auto records = Json::parse(contents())["records"];
    EXPECT_EQ(records["1001"]["firstObservedAtUtc"], sightingSince2001);  // the first sighting stays
    EXPECT_EQ(records["1002"]["firstObservedAtUtc"], sightingSince2001 + 1.0);
}

TEST_F(SeenLocalAccountStoreTest, LoadingTakesAWellFormedFileAsItIsAndAnythingElseAsEmpty) {
    const std::string record = R"({"firstObservedAtUtc":5.5,"trigger":"session_observed"})";
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"another schema version, a uid out of range",
         R"({"schemaVersion":7,"records":{"1001":)" + record + R"(,"42":)" + record + "}}", {"1001", "42"}},
        {"an integer date", R"({"schemaVersion":1,"records":{"1001":{"firstObservedAtUtc":5,"trigger":"t"}}})",
         {"1001"}},
        {"no schema version", R"({"records":{"1001":)" + record + "}}", {}},
        {"no records", R"({"schemaVersion":1})", {}},
        {"a record without its trigger", R"({"schemaVersion":1,"records":{"1001":{"firstObservedAtUtc":5}}})", {}},
        {"a date that is text",
         R"({"schemaVersion":1,"records":{"1001":{"firstObservedAtUtc":"2025-03-01T08:15:00Z","trigger":"t"}}})",
         {}},
        {"not JSON", "{\"schemaVersion\":1,", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        root.write("state/seen-local-accounts.json", c.contents);
        auto store = open();
        for (const auto& uid : c.seen) EXPECT_TRUE(store->isSeen(uid)) << c.name << ": " << uid;
        if (c.seen.empty()) {
            EXPECT_FALSE(store->isSeen("1001")) << c.name;
        }
        EXPECT_EQ(contents(), c.contents) << c.name;  // loading never writes
    }
}

TEST_F(SeenLocalAccountStoreTest, AnUnreadableFileIsReplacedByWhatTheStoreHolds) {
    root.write("state/seen-local-accounts.json", "garbage");
    auto store = open();
    EXPECT_TRUE(store->tryMarkObserved("1001", "session_observed"));
    const auto document = Json::parse(contents());
    EXPECT_EQ(document["schemaVersion"], 1);
    EXPECT_EQ(document["records"].size(), 1u);
    // Nothing but the state file is left in its folder.
    EXPECT_EQ(testing::TemporaryDirectory::names(root / "state"), std::vector<std::string>{"seen-local-accounts.json"});
}

TEST_F(SeenLocalAccountStoreTest, AFailedSaveIsLoggedAndTheSightingStillCounts) {
    root.write("state", "a file where the folder should be");
    auto store = open();
    EXPECT_TRUE(store->tryMarkObserved("1001", "session_observed"));
    EXPECT_TRUE(store->isSeen("1001"));
    EXPECT_TRUE(store->consumePendingReport());
    const auto lines = log.messages("seen-accounts");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("Failed to persist seen accounts: ")) << lines[0];
}

}  // namespace
}  // namespace norvale::daemon
