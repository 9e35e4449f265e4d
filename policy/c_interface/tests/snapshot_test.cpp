// Engine snapshots through the built library: export, import into another engine and export again
// give the same document but for its time stamp, and a refused import changes nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "c_buffer.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {
namespace {

const std::string kConfig =
    R"({"schema_version":1,"type":"core_config","device_id":"dev-1","platform":"linux",)"
    R"("day_reset_time_local":"04:00","warning_threshold_seconds":[600,300]})";

// A state as a driving program might hand it back: lists out of order, defaulted keys left out.
const std::string kState = R"({"schema_version":1,"type":"core_snapshot","policy_revision":5,)"
    R"("active_processes":[)"
    R"({"subject_platform_id":"1002","app_tracking_key":"app:b","app_key":"b","display_name":"B",)"
    R"("process_id":20,"process_started_at_utc":"2024-03-09T10:00:00+01:00"},)"
    R"({"subject_platform_id":"1001","app_tracking_key":"app:a","group_tracking_key":"group:g","app_key":"a",)"
    R"("display_name":"A","process_id":3,"process_started_at_utc":"2024-03-09T08:00:00.5Z"}],)"
    R"("active_app_sessions":[],"active_group_sessions":[],)"
    R"("active_screen_sessions":[{"subject_platform_id":"1002","active_since_utc":"2024-03-09T09:00:00Z"},)"
    R"({"subject_platform_id":"1001","active_since_utc":"2024-03-09T08:00:00Z"}],)"
    R"("user_activity":[{"subject_platform_id":"1001","foreground_process_id":3}],)"
    R"("usage_buckets":[)"
    R"({"subject_platform_id":"1002","tracking_key":"app:b","usage_date":"2024-03-09",)"
    R"("usage":{"foreground_seconds":60,"background_seconds":0,"idle_seconds":0}},)"
    R"({"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-09",)"
    R"("usage":{"foreground_seconds":120,"background_seconds":5,"idle_seconds":1,"locked_seconds":2}},)"
    R"({"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-08",)"
    R"("usage":{"foreground_seconds":7,"background_seconds":0,"idle_seconds":0}}],)"
    R"("warning_state":[{"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-09",)"
    R"("threshold_seconds":600},{"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-09",)"
    R"("threshold_seconds":300}],)"
    R"("blocked_state":[{"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-08"}],)"
    R"("time_extension_requests":[{"subject_platform_id":"1001","request_id":"r1","tracking_key":"app:a",)"
    R"("display_name":"A","requested_minutes":15,"requested_at_utc":"2024-03-09T08:30:00Z","status":"pending"}]})";

class Engine {
public:
    Engine() {
        Buffer buffer;
        if (norvale_core_create(bytes(kConfig), kConfig.size(), &handle_, buffer.out()) != 0) {
            ADD_FAILURE() << "creating the engine failed: " << buffer.text();
        }
    }
    ~Engine() {
        if (handle_ != nullptr) norvale_core_destroy(handle_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The export with its time stamp taken out, which must otherwise be an RFC 3339 UTC text.
    std::string exported() const {
        Buffer buffer;
        EXPECT_EQ(norvale_core_export_snapshot(handle_, buffer.out()), 0);
        std::string text = buffer.text();
        const std::string key = R"("exported_at_utc":")";
        const auto from = text.find(key);
        const auto to = text.find(R"(+00:00",)", from);
        if (from == std::string::npos || to == std::string::npos) {
            ADD_FAILURE() << "no UTC export time in " << text;
            return text;
        }
        return text.erase(from + key.size(), to - from - key.size());
    }
    std::int32_t import(const std::string& document, std::string* answer = nullptr) const {
        Buffer buffer;
        const std::int32_t code = norvale_core_import_snapshot(handle_, bytes(document), document.size(), buffer.out());
        if (answer != nullptr) *answer = buffer.text();
        return code;
    }
    std::string status(const std::string& subject) const {
        const std::string query =
            R"({"schema_version":1,"type":"status_query","occurred_at_utc":"2024-03-09T11:00:00Z",)"
            R"("local_offset_minutes":0,"subject_platform_id":")" + subject + R"(","include_runtime_ids":true})";
        Buffer buffer;
        EXPECT_EQ(norvale_core_query_status(handle_, bytes(query), query.size(), buffer.out()), 0);
        return buffer.text();
    }

private:
    void* handle_ = nullptr;
};

// The export with the stamp put back, so it can be imported.
std::string importable(const std::string& exported) {
    std::string text = exported;
    const std::string key = R"("exported_at_utc":")";
    return text.insert(text.find(key) + key.size(), "2024-03-09T12:00:00");
}

TEST(Snapshots, ExportImportExportGivesTheSameDocument) {
    Engine first;
    std::string answer;
    ASSERT_EQ(first.import(kState, &answer), 0) << answer;
    EXPECT_EQ(answer, R"({"schema_version":1,"type":"snapshot_import_result","accepted":true,"policy_revision":5,)"
                      R"("restored_active_process_count":2,"restored_usage_bucket_count":3,"state_changed":true})");
    const std::string text = first.exported();
    // Lists sorted, defaults filled in, the sessions the processes imply opened, and the revision of
    // the policy in force (none), not the document's.
    const std::string expected =
        R"({"schema_version":1,"type":"core_snapshot","exported_at_utc":"+00:00","policy_revision":0,)"
        R"("policy_hash":"","active_processes":[)"
        R"({"subject_id":null,"subject_platform_id":"1001","session_id":null,"app_tracking_key":"app:a",)"
        R"("group_tracking_key":"group:g","app_key":"a","display_name":"A","group_display_name":null,)"
        R"("platform":"unknown-platform","device_id":"unknown-device","process_id":3,)"
        R"("raw_process_name":"app:a","bin_path":"app:a","process_started_at_utc":"2024-03-09T08:00:00.500+00:00"},)"
        R"({"subject_id":null,"subject_platform_id":"1002","session_id":null,"app_tracking_key":"app:b",)"
        R"("group_tracking_key":null,"app_key":"b","display_name":"B","group_display_name":null,)"
        R"("platform":"unknown-platform","device_id":"unknown-device","process_id":20,)"
        R"("raw_process_name":"app:b","bin_path":"app:b","process_started_at_utc":"2024-03-09T09:00:00+00:00"}],)"
        R"("active_app_sessions":[)"
        R"({"subject_platform_id":"1001","tracking_key":"app:a","display_name":"A",)"
        R"("active_since_utc":"2024-03-09T08:00:00.500+00:00","last_known_active_utc":"2024-03-09T08:00:00.500+00:00",)"
        R"("last_accounted_utc":"2024-03-09T08:00:00.500+00:00"},)"
        R"({"subject_platform_id":"1002","tracking_key":"app:b","display_name":"B",)"
        R"("active_since_utc":"2024-03-09T09:00:00+00:00","last_known_active_utc":"2024-03-09T09:00:00+00:00",)"
        R"("last_accounted_utc":"2024-03-09T09:00:00+00:00"}],)"
        R"("active_group_sessions":[{"subject_platform_id":"1001","tracking_key":"group:g","display_name":"A",)"
        R"("active_since_utc":"2024-03-09T08:00:00.500+00:00","last_known_active_utc":"2024-03-09T08:00:00.500+00:00",)"
        R"("last_accounted_utc":"2024-03-09T08:00:00.500+00:00"}],)"
        R"("active_screen_sessions":[)"
        R"({"subject_platform_id":"1001","active_since_utc":"2024-03-09T08:00:00+00:00",)"
        R"("last_known_active_utc":"2024-03-09T08:00:00+00:00","last_accounted_utc":"2024-03-09T08:00:00+00:00"},)"
        R"({"subject_platform_id":"1002","active_since_utc":"2024-03-09T09:00:00+00:00",)"
        R"("last_known_active_utc":"2024-03-09T09:00:00+00:00","last_accounted_utc":"2024-03-09T09:00:00+00:00"}],)"
        R"("user_activity":[{"subject_platform_id":"1001","foreground_process_id":3,"idle_started_at_utc":null}],)"
        R"("locked_subjects":[],"usage_buckets":[)"
        R"({"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-08","usage":)"
        R"({"foreground_seconds":7,"background_seconds":0,"idle_seconds":0,"locked_seconds":0}},)"
        R"({"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-09","usage":)"
        R"({"foreground_seconds":120,"background_seconds":5,"idle_seconds":1,"locked_seconds":2}},)"
        R"({"subject_platform_id":"1002","tracking_key":"app:b","usage_date":"2024-03-09","usage":)"
        R"({"foreground_seconds":60,"background_seconds":0,"idle_seconds":0,"locked_seconds":0}}],)"
        R"("warning_state":[)"
        R"({"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-09","threshold_seconds":300},)"
        R"({"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-09","threshold_seconds":600}],)"
        R"("blocked_state":[{"subject_platform_id":"1001","tracking_key":"app:a","usage_date":"2024-03-08"}],)"
        R"("time_extension_requests":[{"subject_platform_id":"1001","request_id":"r1","tracking_key":"app:a",)"
        R"("display_name":"A","requested_minutes":15,"requested_at_utc":"2024-03-09T08:30:00+00:00",)"
        R"("status":"pending","request_message":null,"granted_minutes":null,"decided_at_utc":null,)"
        R"("decision_message":null}],"pending_child_notifications":[]})";
    EXPECT_EQ(text, expected);

    Engine second;
    ASSERT_EQ(second.import(importable(text), &answer), 0) << answer;
    EXPECT_EQ(second.exported(), text);
    EXPECT_EQ(second.status("1001"), first.status("1001"));
}

TEST(Snapshots, ARefusedImportChangesNothing) {
    Engine engine;
    ASSERT_EQ(engine.import(kState), 0);
    const std::string before = engine.exported();

    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        const char* name;
        std::string document;
        std::string answer;
    } cases[] = {
        {"unknown request status", replaced(kState, R"("status":"pending")", R"("status":"open")"),
         error_document("invalid_snapshot_payload",
                        "unknown variant \"open\", expected one of `pending`, `granted`, `denied` at "
                        "time_extension_requests[0].status at line 1 column 1751")},
        {"no warning state", replaced(kState, R"("warning_state":[)", R"("warnings":[)"),
         error_document("invalid_snapshot_payload", "missing field `warning_state` at line 1 column 1752")},
        {"schema 2", replaced(kState, R"("schema_version":1)", R"("schema_version":2)"),
         error_document("unsupported_schema_version", "schema_version must equal 1")},
        {"wrong type", replaced(kState, R"("core_snapshot")", R"("status_snapshot")"),
         error_document("invalid_snapshot_payload", "type must be core_snapshot")},
        {"bad lock time", replaced(kState, R"("usage_buckets":[)",
                                   R"("locked_subjects":[{"subject_platform_id":"1001","locked_at_utc":"soon"}],)"
                                   R"("usage_buckets":[)"),
         error_document("invalid_snapshot_payload", "invalid RFC3339 timestamp: expected a four-digit year")},
    };
    for (const auto& c : cases) {
        std::string answer;
        EXPECT_EQ(engine.import(c.document, &answer), 6) << c.name;
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(engine.exported(), before) << c.name;
    }
}

}  // namespace
}  // namespace norvale::policy::testing_c
