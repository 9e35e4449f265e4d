// Exporting the engine's state and importing it into a fresh engine: the second export gives the
// same bytes but for its time stamp, and the second engine holds the same state.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "doc/document.hpp"
#include "model/request_checks.hpp"
#include "snapshot_fixtures.hpp"

namespace norvale::policy {
namespace {

using namespace testing_fixtures;

std::string read_file(const std::string& name) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/snapshots/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string exported(const PolicyCore& core) { return doc::write_json(core.export_snapshot()); }

// The document with its "exported_at_utc" value taken out.
std::string without_stamp(std::string text) {
    const std::string key = R"("exported_at_utc":)";
    const auto from = text.find(key);
    const auto to = text.find(",\"policy_revision\"");
    if (from == std::string::npos || to == std::string::npos) return text;
    return text.erase(from + key.size(), to - from - key.size());
}

// Imports `text` as the C interface does: read and checked first.
void import_into(PolicyCore& core, const std::string& text) {
    auto snapshot = check_core_snapshot(text);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().error.message;
    auto result = core.import_snapshot(std::move(*snapshot));
    ASSERT_TRUE(result.has_value()) << result.error().message;
}

TEST(SnapshotRoundTrip, ABusyStateComesBackAsTheSameBytesAndTheSameState) {
    auto first = engine_at();
    ASSERT_TRUE(first);
    make_busy(*first);
    const std::string text = exported(*first);
    EXPECT_EQ(exported(*first), text) << "an export changes nothing";

    auto second = engine_at(Instant{1'720'000'000, 0});
    ASSERT_TRUE(second);
    second->put_policy_in_force(busy_policy());
    import_into(*second, text);
    EXPECT_EQ(second->runtime(), first->runtime());
    const std::string again = exported(*second);
    EXPECT_NE(again, text) << "stamped with the second engine's clock";
    EXPECT_EQ(without_stamp(again), without_stamp(text));

    // The state is a busy one: every list of the document has something in it.
    const CoreSnapshot snapshot = first->export_snapshot();
    EXPECT_EQ(snapshot.active_processes.size(), 6u);
    EXPECT_FALSE(snapshot.active_app_sessions.empty());
    EXPECT_FALSE(snapshot.active_group_sessions.empty());
    EXPECT_EQ(snapshot.active_screen_sessions.size(), 3u);
    EXPECT_EQ(snapshot.user_activity.size(), 2u);
    EXPECT_EQ(snapshot.locked_subjects.size(), 1u);
    ASSERT_FALSE(snapshot.usage_buckets.empty());
    EXPECT_EQ(snapshot.usage_buckets.front().usage_date, "2024-03-08");
    EXPECT_EQ(snapshot.usage_buckets.back().usage_date, "2024-03-09");
    EXPECT_EQ(snapshot.warning_state.size(), 5u);
    EXPECT_EQ(snapshot.blocked_state.size(), 2u);
    EXPECT_EQ(snapshot.time_extension_requests.size(), 3u);
    EXPECT_EQ(snapshot.pending_child_notifications.size(), 2u);
}

// Each example document is imported into a new engine without policy and exported; that export,
// imported into another new engine, exports again to the same bytes. The first export is kept as
// `<name>.export.json`: the engine's own form of the example, every list sorted.
class ExampleSnapshots : public testing::TestWithParam<const char*> {};

TEST_P(ExampleSnapshots, ExportImportExportGivesTheSameBytes) {
    const std::string name = GetParam();
    auto first = engine_at();
    auto second = engine_at();
    ASSERT_TRUE(first && second);
    import_into(*first, read_file(name + ".golden.json"));
    const std::string text = exported(*first);
    EXPECT_EQ(text + "\n", read_file(name + ".export.json"));
    import_into(*second, text);
    EXPECT_EQ(exported(*second), text);
    EXPECT_EQ(second->runtime(), first->runtime());
}

INSTANTIATE_TEST_SUITE_P(Files, ExampleSnapshots, testing::Values("minimal", "full"));

TEST(SnapshotExport, ANewEngineExportsAnEmptyState) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    EXPECT_EQ(exported(*core),
              R"({"schema_version":1,"type":"core_snapshot","exported_at_utc":"2024-03-09T16:00:00.125+00:00",)"
              R"("policy_revision":0,"policy_hash":"","active_processes":[],"active_app_sessions":[],)"
              R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"locked_subjects":[],)"
              R"("usage_buckets":[],"warning_state":[],"blocked_state":[],"time_extension_requests":[],)"
              R"("pending_child_notifications":[]})");
}

TEST(SnapshotExport, LeavesOutSessionsWhoseLeaseRanOut) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    const Instant started = at("2024-03-09T10:00:00Z");
    ASSERT_TRUE(core->add_active_process(active_process(5, "1001", "app:game", started, "group:kids"), started));
    core->runtime().active_app_sessions.begin()->second.active_since.reset();
    core->runtime().active_screen_sessions.begin()->second.active_since.reset();
    const CoreSnapshot snapshot = core->export_snapshot();
    EXPECT_TRUE(snapshot.active_app_sessions.empty());
    EXPECT_TRUE(snapshot.active_screen_sessions.empty());
    ASSERT_EQ(snapshot.active_group_sessions.size(), 1u);
    EXPECT_EQ(snapshot.active_group_sessions[0].active_since_utc, "2024-03-09T10:00:00+00:00");
}

TEST(SnapshotExport, SplitsStateKeysAtTheirFirstTwoBars) {
    auto core = engine_at();
    ASSERT_TRUE(core);
    // A subject holding "|" cannot be told apart from a tracking key holding one.
    const std::string key = build_state_key("a|b", "app:x", "2024-03-09");
    core->runtime().usage_buckets[key] = fg(5);
    core->runtime().warning_state[key] = {600, 300};
    core->runtime().blocked_state.insert(key);
    const CoreSnapshot snapshot = core->export_snapshot();
    ASSERT_EQ(snapshot.usage_buckets.size(), 1u);
    EXPECT_EQ(snapshot.usage_buckets[0], (SnapshotUsageBucket{"a", "b", "app:x|2024-03-09", fg(5)}));
    EXPECT_EQ(snapshot.blocked_state, (std::vector<SnapshotBlockedState>{{"a", "b", "app:x|2024-03-09"}}));
    EXPECT_EQ(snapshot.warning_state, (std::vector<SnapshotWarningState>{{"a", "b", "app:x|2024-03-09", 300},
                                                                         {"a", "b", "app:x|2024-03-09", 600}}));
    // and rebuilding the key from those parts gives the same key, so an import keeps the bucket
    auto other = engine_at();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->import_snapshot(snapshot).has_value());
    EXPECT_EQ(other->runtime().usage_buckets.count(key), 1u);
}

}  // namespace
}  // namespace norvale::policy
