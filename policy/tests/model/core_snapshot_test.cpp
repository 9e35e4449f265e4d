// Reading and writing the "core_snapshot" document and its runtime records.
#include <gtest/gtest.h>

#include <string>

#include "doc/document.hpp"
#include "document_cases.hpp"
#include "model/core_snapshot.hpp"

namespace norvale::policy {
namespace {

using Case = testing_support::DocumentCase;
using testing_support::case_name;
using testing_support::read_then_write;
using testing_support::replaced;

// The required keys of a document with empty lists, without the closing brace.
const std::string kRequiredHead =
    R"({"schema_version":1,"type":"core_snapshot","policy_revision":4,"active_processes":[],"active_app_sessions":[],)"
    R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"usage_buckets":[],"warning_state":[],)"
    R"("blocked_state":[])";

const std::string kMinimalWritten =
    R"({"schema_version":1,"type":"core_snapshot","exported_at_utc":null,"policy_revision":4,"policy_hash":"",)"
    R"("active_processes":[],"active_app_sessions":[],"active_group_sessions":[],"active_screen_sessions":[],)"
    R"("user_activity":[],"locked_subjects":[],"usage_buckets":[],"warning_state":[],"blocked_state":[],)"
    R"("time_extension_requests":[],"pending_child_notifications":[]})";

class ReadCoreSnapshot : public testing::TestWithParam<Case> {};

TEST_P(ReadCoreSnapshot, GivesRecordOrError) {
    EXPECT_EQ(read_then_write<CoreSnapshot>(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadCoreSnapshot,
    testing::Values(
        Case{"defaulted_keys_absent", kRequiredHead + "}", kMinimalWritten},
        Case{"exported_at_null_is_none", kRequiredHead + R"(,"exported_at_utc":null})", kMinimalWritten},
        Case{"exported_at_any_text", kRequiredHead + R"(,"exported_at_utc":"yesterday"})",
             replaced(kMinimalWritten, "null", "\"yesterday\"")},
        Case{"locked_subjects_null", kRequiredHead + R"(,"locked_subjects":null})",
             "invalid type: null, expected a sequence at locked_subjects at line 1 column 263"},
        Case{"policy_hash_null", kRequiredHead + R"(,"policy_hash":null})",
             "invalid type: null, expected a string at policy_hash at line 1 column 259"},
        Case{"usage_buckets_missing",
             R"({"schema_version":1,"type":"core_snapshot","policy_revision":4,"active_processes":[],"active_app_sessions":[],)"
             R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"warning_state":[],"blocked_state":[]})",
             "missing field `usage_buckets` at line 1 column 222"},
        Case{"key_case_differs_is_unknown",
             R"({"schema_version":1,"type":"core_snapshot","policy_revision":4,"Active_processes":[],"active_app_sessions":[],)"
             R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"usage_buckets":[],"warning_state":[],"blocked_state":[]})",
             "missing field `active_processes` at line 1 column 241"},
        Case{"schema_version_two_reads", replaced(kRequiredHead, ":1,", ":2,") + "}",
             replaced(kMinimalWritten, ":1,", ":2,")},
        Case{"schema_version_text", replaced(kRequiredHead, ":1,", ":\"1\",") + "}",
             "invalid type: string \"1\", expected u32 at schema_version at line 1 column 21"},
        Case{"schema_version_negative", replaced(kRequiredHead, ":1,", ":-1,") + "}",
             "invalid value: integer `-1`, expected u32 at schema_version at line 1 column 20"},
        Case{"type_case_reads", replaced(kRequiredHead, "core_snapshot", "Core_Snapshot") + "}",
             replaced(kMinimalWritten, "core_snapshot", "Core_Snapshot")},
        Case{"repeated_top_level_key", kRequiredHead + R"(,"usage_buckets":[]})", "duplicate field `usage_buckets` at line 1 column 256"},
        Case{"repeated_key_in_entry",
             kRequiredHead + R"(,"locked_subjects":[{"subject_platform_id":"501","locked_at_utc":"a","locked_at_utc":"b"}]})",
             "duplicate field `locked_at_utc` at locked_subjects[0] at line 1 column 324"},
        Case{"unknown_keys_in_entries_dropped",
             kRequiredHead + R"(,"locked_subjects":[{"subject_platform_id":"501","edited_by":{"tool":["x"]},"locked_at_utc":"t"}]})",
             replaced(kMinimalWritten, R"("locked_subjects":[])",
                      R"("locked_subjects":[{"subject_platform_id":"501","locked_at_utc":"t"}])")},
        Case{"element_error_names_its_place",
             kRequiredHead + R"(,"pending_child_notifications":[["501","k","n","r","kind"]]})",
             "invalid length 5, expected struct QueuedChildNotification with 10 elements at pending_child_notifications[0] at line 1 column 298"},
        Case{"policy_revision_beyond_i64", replaced(kRequiredHead, ":4,", ":9223372036854775808,") + "}",
             "invalid value: integer `9223372036854775808`, expected i64 at policy_revision at line 1 column 80"},
        Case{"trailing_text", kRequiredHead + "}}",
             "syntax error while parsing value - unexpected '}'; expected end of input at line 1 column 242"}),
    case_name);

class RuntimeRecord : public testing::TestWithParam<Case> {};

TEST_P(RuntimeRecord, GivesRecordOrError) {
    const Case& c = GetParam();
    const std::string name = c.name;
    std::string got;
    if (name.starts_with("app")) got = read_then_write<SnapshotAppSession>(c.text);
    else if (name.starts_with("group")) got = read_then_write<SnapshotGroupSession>(c.text);
    else if (name.starts_with("screen")) got = read_then_write<SnapshotScreenSession>(c.text);
    else if (name.starts_with("process")) got = read_then_write<SnapshotActiveProcess>(c.text);
    else if (name.starts_with("activity")) got = read_then_write<SnapshotUserActivity>(c.text);
    else got = read_then_write<SnapshotLockedSubject>(c.text);
    EXPECT_EQ(got, c.expected);
}

const std::string kSessionWritten =
    R"({"subject_platform_id":"501","tracking_key":"app:game","display_name":"Game","active_since_utc":"2024-03-09T10:00:00Z",)"
    R"("last_known_active_utc":null,"last_accounted_utc":null})";

const std::string kProcessWritten =
    R"({"subject_id":null,"subject_platform_id":"501","session_id":null,"app_tracking_key":"app:game","group_tracking_key":null,)"
    R"("app_key":"game","display_name":"Game","group_display_name":null,"platform":null,"device_id":null,"process_id":42,)"
    R"("raw_process_name":null,"bin_path":null,"process_started_at_utc":"2024-03-09T10:00:00Z"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeRecord,
    testing::Values(
        Case{"app_session_array_of_four", R"(["501","app:game","Game","2024-03-09T10:00:00Z"])", kSessionWritten},
        Case{"app_session_array_of_three", R"(["501","app:game","Game"])",
             "invalid length 3, expected struct SnapshotAppSession with 6 elements at line 1 column 25"},
        Case{"group_session_array_of_three", R"(["501","group:g","Games"])",
             "invalid length 3, expected struct SnapshotGroupSession with 6 elements at line 1 column 25"},
        Case{"app_session_array_of_seven", R"(["501","app:game","Game","2024-03-09T10:00:00Z",null,null,null])",
             "invalid length 7, expected struct SnapshotAppSession with 6 elements at line 1 column 63"},
        Case{"app_session_null_timestamps",
             R"({"subject_platform_id":"501","tracking_key":"app:game","display_name":"Game","active_since_utc":"2024-03-09T10:00:00Z","last_known_active_utc":null,"last_accounted_utc":null})",
             kSessionWritten},
        Case{"screen_session_array_of_two", R"(["501","2024-03-09T10:00:00Z"])",
             R"({"subject_platform_id":"501","active_since_utc":"2024-03-09T10:00:00Z","last_known_active_utc":null,"last_accounted_utc":null})"},
        Case{"screen_session_missing_since", R"({"subject_platform_id":"501"})", "missing field `active_since_utc` at line 1 column 29"},
        Case{"process_six_required_keys",
             R"({"subject_platform_id":"501","app_tracking_key":"app:game","app_key":"game","display_name":"Game","process_id":42,"process_started_at_utc":"2024-03-09T10:00:00Z"})",
             kProcessWritten},
        Case{"process_array_of_fourteen",
             R"([null,"501",null,"app:game",null,"game","Game",null,null,null,42,null,null,"2024-03-09T10:00:00Z"])",
             kProcessWritten},
        Case{"process_array_of_thirteen", R"([null,"501",null,"app:game",null,"game","Game",null,null,null,42,null,null])",
             "invalid length 13, expected struct SnapshotActiveProcess with 14 elements at line 1 column 75"},
        Case{"process_id_beyond_i32",
             R"({"subject_platform_id":"501","app_tracking_key":"a","app_key":"g","display_name":"G","process_id":4294967295,"process_started_at_utc":"t"})",
             "invalid value: integer `4294967295`, expected i32 at process_id at line 1 column 108"},
        Case{"activity_foreground_null", R"({"subject_platform_id":"501","foreground_process_id":null})",
             R"({"subject_platform_id":"501","foreground_process_id":null,"idle_started_at_utc":null})"},
        Case{"activity_foreground_zero", R"({"subject_platform_id":"501","foreground_process_id":0})",
             R"({"subject_platform_id":"501","foreground_process_id":0,"idle_started_at_utc":null})"},
        Case{"activity_array_needs_all_three", R"(["501",0])",
             "invalid length 2, expected struct SnapshotUserActivity with 3 elements at line 1 column 9"},
        Case{"locked_subject_needs_both", R"({"locked_at_utc":"t"})", "missing field `subject_platform_id` at line 1 column 21"}),
    case_name);

TEST(CoreSnapshotDocument, DuplicateProcessIdsBothRead) {
    const std::string process =
        R"({"subject_platform_id":"501","app_tracking_key":"a","app_key":"g","display_name":"G","process_id":7,"process_started_at_utc":"t"})";
    const std::string text =
        replaced(kRequiredHead + "}", R"("active_processes":[])", R"("active_processes":[)" + process + "," + process + "]");
    auto snapshot = doc::read_document<CoreSnapshot>(text);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().message;
    ASSERT_EQ(snapshot->active_processes.size(), 2u);
    EXPECT_EQ(snapshot->active_processes[0], snapshot->active_processes[1]);
}

}  // namespace
}  // namespace norvale::policy
