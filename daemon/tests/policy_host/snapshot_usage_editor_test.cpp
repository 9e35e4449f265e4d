#include "policy_host/snapshot_usage_editor.hpp"

#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

using Json = contracts::coding::Json;

Json edited(const Json& snapshot, const char* subject, const char* key, const char* date, std::int64_t seconds) {
    const auto text = SnapshotUsageEditor::setForegroundUsage(snapshot.dump(), subject, key, date, seconds);
    EXPECT_TRUE(text.has_value());
    return text ? Json::parse(*text) : Json();
}

Json bucket(const char* subject, const char* key, const char* date, Json usage) {
    return Json{{"subject_platform_id", subject}, {"tracking_key", key}, {"usage_date", date}, {"usage", usage}};
}

TEST(SnapshotUsageEditor, SetsTheFirstMatchingBucketAndKeepsItsSpellingAndLockedTime) {
    const Json snapshot{
        {"type", "core_snapshot"},
        {"policy_revision", 4},
        {"usage_buckets",
         {bucket("501", "other", "2024-05-01", {{"foreground_seconds", 1}}),
          bucket("501", "App:Game", "2024-05-01",
                 {{"foreground_seconds", 10}, {"background_seconds", 20}, {"idle_seconds", 30}, {"locked_seconds", 40}}),
          bucket("501", "app:game", "2024-05-01", {{"foreground_seconds", 99}})}},
    };
    const Json result = edited(snapshot, "501", "app:GAME", "2024-05-01", 1200);
    Json expected = snapshot;
    expected["usage_buckets"][1]["usage"] = {
        {"foreground_seconds", 1200}, {"background_seconds", 0}, {"idle_seconds", 0}, {"locked_seconds", 40}};
    EXPECT_EQ(result, expected);
}

TEST(SnapshotUsageEditor, AddsABucketWhereNoneMatchesAndCountsANegativeFigureAsZero) {
    const Json snapshot{{"type", "core_snapshot"}, {"usage_buckets", {bucket("501", "app:game", "2024-04-30", {})}}};
    const Json result = edited(snapshot, "501", "app:game", "2024-05-01", -5);
    ASSERT_EQ(result["usage_buckets"].size(), 2u);
    EXPECT_EQ(result["usage_buckets"][1],
              bucket("501", "app:game", "2024-05-01",
                     {{"foreground_seconds", 0}, {"background_seconds", 0}, {"idle_seconds", 0}, {"locked_seconds", 0}}));

    // A bucket without a usage object gets one, locked time 0.
    const Json bare{{"usage_buckets", {Json{{"subject_platform_id", "501"}, {"tracking_key", "k"}, {"usage_date", "d"}}}}};
    EXPECT_EQ(edited(bare, "501", "k", "d", 5)["usage_buckets"][0]["usage"],
              (Json{{"foreground_seconds", 5}, {"background_seconds", 0}, {"idle_seconds", 0}, {"locked_seconds", 0}}));

    // Without a bucket list one is made.
    EXPECT_EQ(edited(Json{{"type", "core_snapshot"}}, "501", "k", "d", 5)["usage_buckets"].size(), 1u);
}

TEST(SnapshotUsageEditor, RefusesWhatIsNotASnapshotObject) {
    const auto notJson = SnapshotUsageEditor::setForegroundUsage("{", "501", "k", "d", 1);
    ASSERT_FALSE(notJson.has_value());
    EXPECT_EQ(notJson.error().errorCode, "corrupted_data");

    const auto notObject = SnapshotUsageEditor::setForegroundUsage("[1]", "501", "k", "d", 1);
    ASSERT_FALSE(notObject.has_value());
    EXPECT_EQ(notObject.error(), (PolicyCoreError{.message = "Exported snapshot is not a JSON object.",
                                                  .errorCode = "snapshot_not_object"}));
}

}  // namespace
}  // namespace norvale::daemon
