// Reading and writing the snapshot's usage, warning, block, request and notification records.
#include <gtest/gtest.h>

#include <string>

#include "doc/document.hpp"
#include "document_cases.hpp"
#include "model/snapshot_usage_records.hpp"

namespace norvale::policy {
namespace {

using Case = testing_support::DocumentCase;
using testing_support::case_name;
using testing_support::read_then_write;
using testing_support::replaced;

class UsageBucket : public testing::TestWithParam<Case> {};

TEST_P(UsageBucket, GivesRecordOrError) {
    EXPECT_EQ(read_then_write<SnapshotUsageBucket>(GetParam().text), GetParam().expected);
}

std::string bucket(const std::string& usage) {
    return R"({"subject_platform_id":"501","tracking_key":"app:game","usage_date":"2024-03-09","usage":)" + usage + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageBucket,
    testing::Values(
        Case{"locked_seconds_defaults_to_zero", bucket(R"({"foreground_seconds":60,"background_seconds":0,"idle_seconds":5})"),
             bucket(R"({"foreground_seconds":60,"background_seconds":0,"idle_seconds":5,"locked_seconds":0})")},
        Case{"usage_array_of_three", bucket("[60,0,5]"),
             bucket(R"({"foreground_seconds":60,"background_seconds":0,"idle_seconds":5,"locked_seconds":0})")},
        Case{"usage_array_of_two", bucket("[60,0]"),
             "invalid length 2, expected struct UsageTimeBreakdown with 4 elements at usage at line 1 column 95"},
        Case{"usage_array_of_five", bucket("[60,0,5,1,2]"),
             "invalid length 5, expected struct UsageTimeBreakdown with 4 elements at usage at line 1 column 101"},
        Case{"idle_seconds_missing", bucket(R"({"foreground_seconds":60,"background_seconds":0})"),
             "missing field `idle_seconds` at usage at line 1 column 137"},
        Case{"locked_seconds_null", bucket(R"({"foreground_seconds":1,"background_seconds":2,"idle_seconds":3,"locked_seconds":null})"),
             "invalid type: null, expected i32 at usage.locked_seconds at line 1 column 174"},
        Case{"seconds_beyond_i32", bucket(R"({"foreground_seconds":2147483648,"background_seconds":0,"idle_seconds":0})"),
             "invalid value: integer `2147483648`, expected i32 at usage.foreground_seconds at line 1 column 121"},
        Case{"seconds_fraction", bucket(R"({"foreground_seconds":12.5,"background_seconds":0,"idle_seconds":0})"),
             "invalid type: floating point `12.5`, expected i32 at usage.foreground_seconds at line 1 column 115"},
        Case{"negative_seconds_kept", bucket(R"({"foreground_seconds":-5,"background_seconds":0,"idle_seconds":0})"),
             bucket(R"({"foreground_seconds":-5,"background_seconds":0,"idle_seconds":0,"locked_seconds":0})")},
        Case{"unknown_key_skipped",
             R"({"subject_platform_id":"501","note":{"x":[1]},"tracking_key":"app:game","usage_date":"2024-03-09","usage":[1,2,3,4]})",
             bucket(R"({"foreground_seconds":1,"background_seconds":2,"idle_seconds":3,"locked_seconds":4})")},
        Case{"repeated_tracking_key",
             R"({"subject_platform_id":"501","tracking_key":"a","usage_date":"d","tracking_key":"b","usage":[1,2,3]})",
             "duplicate field `tracking_key` at line 1 column 79"},
        Case{"repeated_key_inside_usage",
             bucket(R"({"foreground_seconds":1,"background_seconds":2,"idle_seconds":3,"idle_seconds":3})"),
             "duplicate field `idle_seconds` at usage at line 1 column 167"},
        Case{"usage_dates_of_any_form", R"(["501"," app:game ","9 March",[0,0,0]])",
             R"({"subject_platform_id":"501","tracking_key":" app:game ","usage_date":"9 March","usage":{"foreground_seconds":0,"background_seconds":0,"idle_seconds":0,"locked_seconds":0}})"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

class TimeExtensionRequest : public testing::TestWithParam<Case> {};

TEST_P(TimeExtensionRequest, GivesRecordOrError) {
    EXPECT_EQ(read_then_write<SnapshotTimeExtensionRequest>(GetParam().text), GetParam().expected);
}

const std::string kRequestHead =
    R"("subject_platform_id":"501","request_id":"r1","tracking_key":"app:game","display_name":"Game","requested_minutes":15,"requested_at_utc":"2024-03-09T10:00:00+00:00")";

std::string request(const std::string& status) { return "{" + kRequestHead + R"(,"status":)" + status + "}"; }

std::string request_written(const std::string& status) {
    return "{" + kRequestHead + R"(,"status":")" + status +
           R"(","request_message":null,"granted_minutes":null,"decided_at_utc":null,"decision_message":null})";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeExtensionRequest,
    testing::Values(
        Case{"four_optional_fields_absent", request(R"("pending")"), request_written("pending")},
        Case{"denied", request(R"("denied")"), request_written("denied")},
        Case{"status_as_one_key_object", request(R"({"granted":null})"), request_written("granted")},
        Case{"status_case_counts", request(R"("Granted")"),
             "unknown variant \"Granted\", expected one of `pending`, `granted`, `denied` at status at line 1 column 183"},
        Case{"status_empty", request(R"("")"),
             "unknown variant \"\", expected one of `pending`, `granted`, `denied` at status at line 1 column 176"},
        Case{"all_fields",
             "{" + kRequestHead +
                 R"(,"status":"granted","request_message":"please","granted_minutes":10,"decided_at_utc":"2024-03-09T10:05:00Z","decision_message":"ok"})",
             "{" + kRequestHead +
                 R"(,"status":"granted","request_message":"please","granted_minutes":10,"decided_at_utc":"2024-03-09T10:05:00Z","decision_message":"ok"})"},
        Case{"array_of_eleven", R"(["501","r1","app:game","Game",15,"2024-03-09T10:00:00+00:00","pending",null,null,null,null])",
             request_written("pending")},
        Case{"array_of_seven", R"(["501","r1","app:game","Game",15,"2024-03-09T10:00:00+00:00","pending"])",
             "invalid length 7, expected struct SnapshotTimeExtensionRequest with 11 elements at line 1 column 71"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(QueuedChildNotificationRecord, ObjectNeedsFiveKeysArrayNeedsAllTen) {
    const std::string five = R"({"subject_platform_id":"501","tracking_key":"app:game","display_name":"Game",)"
                             R"("reason_code":"warning_time_remaining","notification_kind":"time_warning"})";
    EXPECT_EQ(read_then_write<QueuedChildNotification>(five),
              five.substr(0, five.size() - 1) +
                  R"(,"remaining_seconds":null,"message":null,"request_id":null,"requested_minutes":null,"granted_minutes":null})");
    EXPECT_EQ(read_then_write<QueuedChildNotification>(R"(["501","app:game","Game","r","k"])"),
              "invalid length 5, expected struct QueuedChildNotification with 10 elements at line 1 column 33");
    const std::string ten = R"(["501","app:game","Game","r","k",300,"five minutes left","req",15,10])";
    EXPECT_EQ(read_then_write<QueuedChildNotification>(ten),
              R"({"subject_platform_id":"501","tracking_key":"app:game","display_name":"Game","reason_code":"r",)"
              R"("notification_kind":"k","remaining_seconds":300,"message":"five minutes left","request_id":"req",)"
              R"("requested_minutes":15,"granted_minutes":10})");
}

TEST(WarningAndBlockedRecords, ReadAndWriteEveryKey) {
    EXPECT_EQ(read_then_write<SnapshotWarningState>(R"(["501","app:game","2024-03-09",300])"),
              R"({"subject_platform_id":"501","tracking_key":"app:game","usage_date":"2024-03-09","threshold_seconds":300})");
    EXPECT_EQ(read_then_write<SnapshotWarningState>(R"({"subject_platform_id":"501","tracking_key":"k","usage_date":"d"})"),
              "missing field `threshold_seconds` at line 1 column 65");
    EXPECT_EQ(read_then_write<SnapshotBlockedState>(R"({"usage_date":"d","tracking_key":"","subject_platform_id":"501"})"),
              R"({"subject_platform_id":"501","tracking_key":"","usage_date":"d"})");
    EXPECT_EQ(read_then_write<SnapshotBlockedState>(R"(["501","k","d",null])"),
              "invalid length 4, expected struct SnapshotBlockedState with 3 elements at line 1 column 20");
}

}  // namespace
}  // namespace norvale::policy
