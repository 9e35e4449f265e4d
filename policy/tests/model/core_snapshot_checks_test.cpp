// The checks on an imported "core_snapshot", its golden round trips, and how the engine's
// time-extension requests are written into one.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "doc/document.hpp"
#include "model/request_checks.hpp"
#include "model/time_extension_request_state.hpp"

namespace norvale::policy {
namespace {

std::string read_file(const std::string& name) {
    std::ifstream in(std::string(NORVALE_TEST_DATA_DIR) + "/snapshots/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The golden files hold one document each, ended by a newline for the sake of editors.
std::string golden(const std::string& name) {
    std::string text = read_file(name);
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

class SnapshotGolden : public testing::TestWithParam<const char*> {};

TEST_P(SnapshotGolden, ImportedThenWrittenMatchesByteForByte) {
    const std::string stem = GetParam();
    auto snapshot = check_core_snapshot(read_file(stem + ".input.json"));
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().error.message;
    EXPECT_EQ(doc::write_json(*snapshot), golden(stem + ".golden.json"));
}

TEST_P(SnapshotGolden, GoldenOutputIsAFixedPoint) {
    const std::string expected = golden(std::string(GetParam()) + ".golden.json");
    auto snapshot = check_core_snapshot(expected);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().error.message;
    EXPECT_EQ(doc::write_json(*snapshot), expected);
}

INSTANTIATE_TEST_SUITE_P(Files, SnapshotGolden, testing::Values("full", "minimal"));

// ---------------------------------------------------------------------------------------------

const std::string kEmptyLists =
    R"("active_processes":[],"active_app_sessions":[],"active_group_sessions":[],"active_screen_sessions":[],)"
    R"("user_activity":[],"usage_buckets":[],"warning_state":[],"blocked_state":[])";

std::string snapshot(const std::string& schema, const std::string& type, const std::string& lists = kEmptyLists) {
    return R"({"schema_version":)" + schema + R"(,"type":")" + type + R"(","policy_revision":3,)" + lists + "}";
}

// `lists` with the list `key` holding `entries`.
std::string lists_with(const std::string& key, const std::string& entries, std::string lists = kEmptyLists) {
    const std::string empty = "\"" + key + "\":[]";
    const auto at = lists.find(empty);
    if (at == std::string::npos) return lists + ",\"" + key + "\":[" + entries + "]";
    return lists.replace(at, empty.size(), "\"" + key + "\":[" + entries + "]");
}

struct Refused {
    const char* name;
    std::string text;
    std::string_view code;
    std::string message;
};

void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class SnapshotChecks : public testing::TestWithParam<Refused> {};

TEST_P(SnapshotChecks, RefuseInOrder) {
    auto result = check_core_snapshot(GetParam().text);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().return_code, 6);
    EXPECT_EQ(result.error().error.code, GetParam().code);
    EXPECT_EQ(result.error().error.message, GetParam().message);
    EXPECT_FALSE(result.error().error.retryable);
}

const std::string kBadLock = R"({"subject_platform_id":"501","locked_at_utc":"2024-03-09T10:00:00"})";
const std::string kBadProcess =
    R"({"subject_platform_id":"501","app_tracking_key":"a","app_key":"a","display_name":"A","process_id":1,"process_started_at_utc":"2024-02-30T00:00:00Z"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotChecks,
    testing::Values(
        Refused{"unreadable", snapshot("1", "core_snapshot", R"("active_processes":[])"),
                error_code::invalid_snapshot_payload, "missing field `active_app_sessions` at line 1 column 85"},
        Refused{"schema_negative", snapshot("-1", "core_snapshot"), error_code::invalid_snapshot_payload,
                "invalid value: integer `-1`, expected u32 at schema_version at line 1 column 20"},
        Refused{"schema_text", snapshot("\"1\"", "core_snapshot"), error_code::invalid_snapshot_payload,
                "invalid type: string \"1\", expected u32 at schema_version at line 1 column 21"},
        Refused{"schema_two_before_type_and_timestamps",
                snapshot("2", "Core_Snapshot", lists_with("locked_subjects", kBadLock)),
                error_code::unsupported_schema_version, "schema_version must equal 1"},
        Refused{"type_case_before_timestamps", snapshot("1", "Core_snapshot", lists_with("locked_subjects", kBadLock)),
                error_code::invalid_snapshot_payload, "type must be core_snapshot"},
        Refused{"bad_lock_time", snapshot("1", "core_snapshot", lists_with("locked_subjects", kBadLock)),
                error_code::invalid_snapshot_payload,
                "invalid RFC3339 timestamp: expected 'Z', 'z' or an offset such as +02:00"},
        Refused{"first_list_in_document_order_decides",
                snapshot("1", "core_snapshot",
                         lists_with("active_processes", kBadProcess, lists_with("locked_subjects", kBadLock))),
                error_code::invalid_snapshot_payload, "invalid RFC3339 timestamp: day does not exist in that month"},
        Refused{"session_last_known_checked",
                snapshot("1", "core_snapshot",
                         lists_with("active_group_sessions", R"(["501","g","G","2024-03-09T10:00:00Z","yesterday"])")),
                error_code::invalid_snapshot_payload, "invalid RFC3339 timestamp: expected a four-digit year"},
        Refused{"screen_last_accounted_checked",
                snapshot("1", "core_snapshot",
                         lists_with("active_screen_sessions", R"(["501","2024-03-09T10:00:00Z",null,"2024-03-09T10:00:00+24:00"])")),
                error_code::invalid_snapshot_payload, "invalid RFC3339 timestamp: offset hours must be 00 to 23"},
        Refused{"idle_start_checked",
                snapshot("1", "core_snapshot", lists_with("user_activity", R"(["501",null,""])")),
                error_code::invalid_snapshot_payload, "invalid RFC3339 timestamp: expected a four-digit year"},
        Refused{"decision_time_checked",
                snapshot("1", "core_snapshot",
                         lists_with("time_extension_requests",
                                    R"(["501","r","k","K",5,"2024-03-09T10:00:00Z","denied",null,null,"2024-03-09T10:00:00Z ",null])")),
                error_code::invalid_snapshot_payload, "invalid RFC3339 timestamp: unexpected text after the timestamp"}),
    [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(SnapshotChecks, ExportInstantAndPolicyHashAreNeverParsed) {
    auto result = check_core_snapshot(R"({"schema_version":1,"type":"core_snapshot","exported_at_utc":"not a time",)"
                                      R"("policy_revision":-7,"policy_hash":"",)" + kEmptyLists + "}");
    ASSERT_TRUE(result.has_value()) << result.error().error.message;
    EXPECT_EQ(result->exported_at_utc, "not a time");
    EXPECT_EQ(result->policy_revision, -7);
}

// ---------------------------------------------------------------------------------------------

TEST(TimeExtensionExport, WritesInstantsInUtcAndOnlyPositiveGrants) {
    TimeExtensionRequestState request{.subject_platform_id = "501",
                                      .request_id = "req-1",
                                      .tracking_key = "app:game",
                                      .display_name = "Game",
                                      .requested_minutes = 15,
                                      .requested_at = parse_utc("2024-03-09T10:00:00+01:00").value(),
                                      .status = TimeExtensionRequestStatus::granted,
                                      .request_message = "please",
                                      .granted_minutes = 15,
                                      .decided_at = parse_utc("2024-03-09T09:05:00.5Z").value(),
                                      .decision_message = "ok"};
    EXPECT_EQ(doc::write_json(to_snapshot_request(request)),
              R"({"subject_platform_id":"501","request_id":"req-1","tracking_key":"app:game","display_name":"Game",)"
              R"("requested_minutes":15,"requested_at_utc":"2024-03-09T09:00:00+00:00","status":"granted",)"
              R"("request_message":"please","granted_minutes":15,"decided_at_utc":"2024-03-09T09:05:00.500+00:00",)"
              R"("decision_message":"ok"})");

    for (std::int32_t granted : {0, -5}) {
        request.granted_minutes = granted;
        EXPECT_EQ(to_snapshot_request(request).granted_minutes, std::nullopt) << granted;
    }

    // without a decision instant nothing is written for it, whatever the status
    request.decided_at.reset();
    request.status = TimeExtensionRequestStatus::denied;
    request.request_message.reset();
    request.decision_message.reset();
    const auto exported = to_snapshot_request(request);
    EXPECT_EQ(exported.decided_at_utc, std::nullopt);
    EXPECT_EQ(exported.status, TimeExtensionRequestStatus::denied);
    EXPECT_EQ(exported.request_message, std::nullopt);
    EXPECT_EQ(exported.decision_message, std::nullopt);
}

TEST(TimeExtensionExport, ExportedRequestImportsBackToTheSameInstants) {
    const TimeExtensionRequestState request{.subject_platform_id = "501",
                                            .request_id = "r",
                                            .tracking_key = "k",
                                            .display_name = "K",
                                            .requested_minutes = 5,
                                            .requested_at = Instant{1710000000, 123456000},
                                            .status = TimeExtensionRequestStatus::pending,
                                            .request_message = std::nullopt,
                                            .granted_minutes = 0,
                                            .decided_at = Instant{1710000060, 7},
                                            .decision_message = std::nullopt};
    const auto exported = to_snapshot_request(request);
    EXPECT_EQ(exported.requested_at_utc, "2024-03-09T16:00:00.123456+00:00");
    EXPECT_EQ(exported.decided_at_utc, "2024-03-09T16:01:00.000000007+00:00");
    EXPECT_EQ(parse_utc(exported.requested_at_utc).value(), request.requested_at);
    EXPECT_EQ(parse_utc(*exported.decided_at_utc).value(), *request.decided_at);
}

}  // namespace
}  // namespace norvale::policy
