#include "lock_clock/clock_state_store.hpp"

#include <gtest/gtest.h>

#include "clock_test_support.hpp"
#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using testing::clockStart;

TEST(ClockStateStoreTest, ReadsTheMarkInTheFormItWrites) {
    testing::TemporaryDirectory root;
    const auto file = root.write("state/clock-state.json", R"({"trusted_high_water_utc":"2025-03-01T08:15:30Z"})");
    EXPECT_EQ(ClockStateStore(file).load(), clockStart);
}

TEST(ClockStateStoreTest, AnythingElseIsNoSavedMark) {
    const std::vector<std::string> contents{
        "{}",
        R"({"trusted_high_water_utc":"yesterday"})",
        R"({"trusted_high_water_utc":"2025-03-01T08:15:30.250Z"})",   // a fraction
        R"({"trusted_high_water_utc":"2025-03-01T09:15:30+01:00"})",  // an offset
        R"({"trusted_high_water_utc":1740816930})",
        R"({"trusted_high_water_utc":null})",
        R"(["2025-03-01T08:15:30Z"])",
        "trusted_high_water_utc=2025-03-01T08:15:30Z",
        "",
    };
    for (const std::string& text : contents) {
        SCOPED_TRACE(text);
        testing::TemporaryDirectory root;
        EXPECT_EQ(ClockStateStore(root.write("clock-state.json", text)).load(), std::nullopt);
    }
    testing::TemporaryDirectory root;
    EXPECT_EQ(ClockStateStore(root / "state/clock-state.json").load(), std::nullopt);  // no file
    std::filesystem::create_directories(root / "folder");
    EXPECT_EQ(ClockStateStore(root / "folder").load(), std::nullopt);  // not a file
}

TEST(ClockStateStoreTest, SavingMakesTheStateFolderAndWritesOneCompactKeyInWholeSeconds) {
    testing::TemporaryDirectory root;
    const auto file = root / "state/clock-state.json";
    ClockStateStore store(file);
    ASSERT_TRUE(store.save(clockStart + 999'999us).has_value());
    EXPECT_EQ(testing::TemporaryDirectory::read(file), R"({"trusted_high_water_utc":"2025-03-01T08:15:30Z"})");
    EXPECT_EQ(platform::permissionsOf(file), 0600u);
    EXPECT_EQ(store.load(), clockStart);
    EXPECT_EQ(testing::TemporaryDirectory::names(root / "state"), std::vector<std::string>{"clock-state.json"});
}

TEST(ClockStateStoreTest, ASaveThatCannotBeWrittenSaysWhyAndKeepsThePreviousFile) {
    testing::TemporaryDirectory root;
    // The state folder's place is taken by a file.
    root.write("state", "not a folder");
    const auto failed = ClockStateStore(root / "state/clock-state.json").save(clockStart);
    ASSERT_FALSE(failed.has_value());
    EXPECT_FALSE(failed.error().message.empty());

    // The destination is a folder: the rename fails, the folder stays.
    std::filesystem::create_directories(root / "taken");
    EXPECT_FALSE(ClockStateStore(root / "taken").save(clockStart).has_value());
    EXPECT_TRUE(std::filesystem::is_directory(root / "taken"));
}

}  // namespace
}  // namespace norvale::daemon
