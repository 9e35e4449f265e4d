// Every function of the C interface, through the built library: its return code and the exact
// document it writes for each cause, null arguments leaving every output untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "c_buffer.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {
namespace {

const std::string kConfig =
    R"({"schema_version":1,"type":"core_config","device_id":"dev-1","platform":"linux",)"
    R"("day_reset_time_local":"04:00","warning_threshold_seconds":[600,300]})";
const std::string kEvent =
    R"({"schema_version":1,"type":"event","event_id":"e1","event_type":"timer_tick","source":"monitor",)"
    R"("sequence_number":1,"occurred_at_utc":"2024-03-09T08:30:00Z","local_offset_minutes":60,)"
    R"("payload":{"tick_reason":"periodic"}})";
const std::string kTick =
    R"({"schema_version":1,"type":"tick_request","occurred_at_utc":"2024-03-09T08:30:00Z",)"
    R"("local_offset_minutes":60,"tick_reason":"periodic"})";
const std::string kQuery =
    R"({"schema_version":1,"type":"status_query","occurred_at_utc":"2024-03-09T08:30:00Z",)"
    R"("local_offset_minutes":60,"subject_platform_id":"1001"})";
const std::string kSnapshot =
    R"({"schema_version":1,"type":"core_snapshot","policy_revision":0,"active_processes":[],)"
    R"("active_app_sessions":[],"active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],)"
    R"("usage_buckets":[],"warning_state":[],"blocked_state":[]})";
const std::string kLegacyBundle = R"({"schema_version":1,"type":"policy_bundle","policy_revision":3})";
const std::string kCompiledBundle = R"({"schema_version":1,"type":"policy_bundle","child_policy_sets":null})";

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

std::string schema(const std::string& text, const std::string& version) {
    return with(text, R"("schema_version":1)", R"("schema_version":)" + version);
}

// An engine made from kConfig, destroyed at the end of the test.
class Engine {
public:
    Engine() {
        Buffer buffer;
        const std::int32_t code = norvale_core_create(bytes(kConfig), kConfig.size(), &handle_, buffer.out());
        if (code != 0) ADD_FAILURE() << "creating the engine failed: " << buffer.text();
    }
    ~Engine() {
        if (handle_ != nullptr) norvale_core_destroy(handle_);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    void* handle() const { return handle_; }

private:
    void* handle_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Functions that take a document

using DocumentCall = std::function<std::int32_t(void* handle, const std::string& document, NorvaleBuffer* out)>;

DocumentCall create_call() {
    return [](void*, const std::string& document, NorvaleBuffer* out) {
        void* handle = reinterpret_cast<void*>(std::uintptr_t{0x1});
        const std::int32_t code = norvale_core_create(bytes(document), document.size(), &handle, out);
        if (code == 0) {
            norvale_core_destroy(handle);
        } else {
            EXPECT_EQ(handle, nullptr) << "a failed creation leaves the handle variable null";
        }
        return code;
    };
}

template <auto Function>
DocumentCall handle_call() {
    return [](void* handle, const std::string& document, NorvaleBuffer* out) {
        return Function(handle, bytes(document), document.size(), out);
    };
}

struct DocumentCase {
    const char* name;
    DocumentCall call;
    std::string document;
    std::int32_t code;
    std::string expected;  // the whole document written
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

class DocumentFunctions : public testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentFunctions, ReturnCodeAndExactDocument) {
    const DocumentCase& c = GetParam();
    Engine engine;
    Buffer buffer;
    EXPECT_EQ(c.call(engine.handle(), c.document, buffer.out()), c.code);
    EXPECT_EQ(buffer.text(), c.expected);
}

// A document read from bytes that cannot be read: the reader's description of the fault, then
// where in the text it stopped (the end of the faulty value, or of a repeated key).
const std::string kEmpty =
    "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1";
const std::string kSchema = "schema_version must equal 1";
const std::string kPositive = "schema_version must be a positive integer";

std::string unreadable(const std::string& code, const std::string& message) { return error_document(code, message); }

// The answer to a bundle of this revision, with no hash and no decisions, installed in a new engine.
std::string replaced(int revision) {
    return R"({"schema_version":1,"type":"policy_replace_result","accepted":true,"policy_revision":)" +
           std::to_string(revision) + R"(,"policy_hash":"","policy_changed":)" + (revision != 0 ? "true" : "false") +
           R"(,"state_changed":false,"snapshot_dirty":false})";
}

// The answer to a tick of a new engine, which has nothing to account or enforce.
std::string quiet_tick(const std::string& event_id) {
    return R"({"schema_version":1,"type":"processing_result","accepted":true,"disposition":"applied","event_id":")" +
           event_id + R"(","state_changed":false,"snapshot_dirty":false,"policy_revision":0,)"
           R"("primary_reason_code":"allowed_tracking_started","reason_codes":["allowed_tracking_started"],)"
           R"("actions":[]})";
}

INSTANTIATE_TEST_SUITE_P(
    Create, DocumentFunctions,
    testing::Values(
        DocumentCase{"empty", create_call(), "", 2, unreadable("invalid_argument", kEmpty)},
        DocumentCase{"not_json", create_call(), "{", 2,
                     unreadable("invalid_argument",
                                "syntax error while parsing object key - unexpected end of input; expected string "
                                "literal at line 1 column 2")},
        DocumentCase{"trailing_text", create_call(), kConfig + " x", 2,
                     unreadable("invalid_argument",
                                "syntax error while parsing value - invalid literal; last read: '300]} x'; expected "
                                "end of input at line 1 column 151")},
        DocumentCase{"trailing_space_accepted", create_call(), kConfig + " \n", 0,
                     R"({"schema_version":1,"type":"core_create_result","platform":"linux",)"
                     R"("day_reset_time_local":"04:00","warning_threshold_seconds":[300,600]})"},
        DocumentCase{"missing_field", create_call(), with(kConfig, R"("platform":"linux",)", ""), 2,
                     unreadable("invalid_argument", "missing field `platform` at line 1 column 130")},
        DocumentCase{"duplicate_field", create_call(), with(kConfig, R"("platform":"linux",)",
                                                            R"("platform":"linux","platform":"linux",)"),
                     2, unreadable("invalid_argument", "duplicate field `platform` at line 1 column 90")},
        DocumentCase{"field_of_wrong_type", create_call(), with(kConfig, R"("dev-1")", "7"), 2,
                     unreadable("invalid_argument",
                                "invalid type: integer `7`, expected a string at device_id at line 1 column 54")},
        DocumentCase{"repeated_key_on_the_second_line", create_call(),
                     with(kConfig, R"("platform":"linux",)", "\"platform\":\"linux\",\n  \"platform\":\"linux\","), 2,
                     unreadable("invalid_argument", "duplicate field `platform` at line 2 column 12")},
        DocumentCase{"threshold_beyond_i32", create_call(), with(kConfig, "[600,300]", "[3000000000]"), 2,
                     unreadable("invalid_argument",
                                "invalid value: integer `3000000000`, expected i32 at warning_threshold_seconds[0] at "
                                "line 1 column 150")},
        DocumentCase{"schema_2", create_call(), schema(kConfig, "2"), 3,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"schema_0", create_call(), schema(kConfig, "0"), 3,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"wrong_type", create_call(), with(kConfig, R"("core_config")", R"("event")"), 1,
                     error_document("invalid_argument", "type must be core_config")},
        DocumentCase{"type_with_blank", create_call(), with(kConfig, R"("core_config")", R"("core_config ")"), 1,
                     error_document("invalid_argument", "type must be core_config")},
        DocumentCase{"reset_time_24", create_call(), with(kConfig, "04:00", " 24:00 "), 1,
                     error_document("invalid_argument", "invalid time value '24:00', expected HH:mm or HH:mm:ss")},
        DocumentCase{"reset_time_words", create_call(), with(kConfig, "04:00", "06h30"), 1,
                     error_document("invalid_argument", "invalid time value '06h30', expected HH:mm or HH:mm:ss")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ReplacePolicy, DocumentFunctions,
    testing::Values(
        DocumentCase{"empty", handle_call<norvale_core_replace_policy>(), "", 4,
                     unreadable("invalid_policy_payload", kEmpty)},
        DocumentCase{"trailing_text", handle_call<norvale_core_replace_policy>(), kLegacyBundle + " x", 4,
                     unreadable("invalid_policy_payload",
                                "syntax error while parsing value - invalid literal; last read: '3} x'; expected end "
                                "of input at line 1 column 65")},
        DocumentCase{"top_level_array", handle_call<norvale_core_replace_policy>(), "[1]", 4,
                     error_document("invalid_policy_payload", kPositive)},
        DocumentCase{"no_schema_version", handle_call<norvale_core_replace_policy>(),
                     R"({"type":"policy_bundle"})", 4, error_document("invalid_policy_payload", kPositive)},
        DocumentCase{"schema_negative", handle_call<norvale_core_replace_policy>(), schema(kLegacyBundle, "-1"), 4,
                     error_document("invalid_policy_payload", kPositive)},
        DocumentCase{"schema_fraction", handle_call<norvale_core_replace_policy>(), schema(kLegacyBundle, "1.5"), 4,
                     error_document("invalid_policy_payload", kPositive)},
        DocumentCase{"schema_text", handle_call<norvale_core_replace_policy>(), schema(kLegacyBundle, R"("1")"), 4,
                     error_document("invalid_policy_payload", kPositive)},
        DocumentCase{"schema_beyond_u32", handle_call<norvale_core_replace_policy>(),
                     schema(kLegacyBundle, "4294967296"), 4, error_document("invalid_policy_payload", kPositive)},
        DocumentCase{"schema_0", handle_call<norvale_core_replace_policy>(), schema(kLegacyBundle, "0"), 4,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"schema_2", handle_call<norvale_core_replace_policy>(), schema(kCompiledBundle, "2"), 4,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"repeated_key_keeps_last", handle_call<norvale_core_replace_policy>(),
                     R"({"schema_version":2,"schema_version":1,"type":"policy_bundle"})", 0, replaced(0)},
        DocumentCase{"unreadable_field", handle_call<norvale_core_replace_policy>(),
                     with(kLegacyBundle, "3", R"("3")"), 4,
                     error_document("invalid_policy_payload",
                                    R"(invalid type: string "3", expected i64 at policy_revision)")},
        DocumentCase{"wrong_type", handle_call<norvale_core_replace_policy>(),
                     with(kCompiledBundle, "policy_bundle", "Policy_bundle"), 4,
                     error_document("invalid_policy_payload", "type must be policy_bundle")},
        DocumentCase{"bad_update_time", handle_call<norvale_core_replace_policy>(),
                     with(kLegacyBundle, "}", R"(,"policy_updated_at":" 2024-03-09T08:30:00Z"})"), 4,
                     error_document("invalid_policy_payload",
                                    "invalid RFC3339 timestamp: expected a four-digit year")},
        DocumentCase{"compile_fault", handle_call<norvale_core_replace_policy>(),
                     with(kCompiledBundle, "null",
                          R"([{"subject_platform_id":"1001","compiled_app_rules":[{"tracking_key":" "}]}])"),
                     4, error_document("invalid_policy_payload", "compiled_app_rule tracking_key is required")},
        // The dialect is chosen by the key "child_policy_sets", whatever its value: the legacy reader
        // refuses a "child_policies" that the compiled reader skips.
        DocumentCase{"legacy_dialect_reads_child_policies", handle_call<norvale_core_replace_policy>(),
                     with(kLegacyBundle, "}", R"(,"child_policies":"x"})"), 4,
                     error_document("invalid_policy_payload",
                                    R"(invalid type: string "x", expected a sequence at child_policies)")},
        DocumentCase{"compiled_dialect_by_null_key", handle_call<norvale_core_replace_policy>(),
                     with(kCompiledBundle, "}", R"(,"child_policies":"x"})"), 0, replaced(0)},
        DocumentCase{"legacy_dialect", handle_call<norvale_core_replace_policy>(), kLegacyBundle, 0, replaced(3)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SubmitEvent, DocumentFunctions,
    testing::Values(
        DocumentCase{"empty", handle_call<norvale_core_submit_event>(), "", 5,
                     unreadable("invalid_event_payload", kEmpty)},
        DocumentCase{"missing_payload", handle_call<norvale_core_submit_event>(),
                     with(kEvent, R"(,"payload":{"tick_reason":"periodic"})", ""), 5,
                     unreadable("invalid_event_payload", "missing field `payload` at line 1 column 183")},
        DocumentCase{"trailing_text", handle_call<norvale_core_submit_event>(), kEvent + " x", 5,
                     unreadable("invalid_event_payload",
                                "syntax error while parsing value - invalid literal; last read: '\"periodic\"}} x'; "
                                "expected end of input at line 1 column 222")},
        DocumentCase{"field_of_wrong_type", handle_call<norvale_core_submit_event>(), with(kEvent, R"("e1")", "1"), 5,
                     unreadable("invalid_event_payload",
                                "invalid type: integer `1`, expected a string at event_id at line 1 column 47")},
        DocumentCase{"repeated_key", handle_call<norvale_core_submit_event>(),
                     with(kEvent, R"("source":"monitor",)", R"("source":"monitor","source":"monitor",)"), 5,
                     unreadable("invalid_event_payload", "duplicate field `source` at line 1 column 104")},
        DocumentCase{"schema_2", handle_call<norvale_core_submit_event>(), schema(kEvent, "2"), 5,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"wrong_type", handle_call<norvale_core_submit_event>(),
                     with(kEvent, R"("type":"event")", R"("type":"tick_request")"), 5,
                     error_document("invalid_event_payload", "type must be event")},
        DocumentCase{"valid", handle_call<norvale_core_submit_event>(), kEvent, 0, quiet_tick("e1")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Tick, DocumentFunctions,
    testing::Values(
        DocumentCase{"empty", handle_call<norvale_core_tick>(), "", 5, unreadable("invalid_event_payload", kEmpty)},
        DocumentCase{"offset_beyond_i32", handle_call<norvale_core_tick>(), with(kTick, ":60,", ":2147483648,"), 5,
                     unreadable("invalid_event_payload",
                                "invalid value: integer `2147483648`, expected i32 at local_offset_minutes at line 1 "
                                "column 116")},
        DocumentCase{"trailing_text", handle_call<norvale_core_tick>(), kTick + " x", 5,
                     unreadable("invalid_event_payload",
                                "syntax error while parsing value - invalid literal; last read: '\"periodic\"} x'; "
                                "expected end of input at line 1 column 136")},
        DocumentCase{"missing_field", handle_call<norvale_core_tick>(), with(kTick, R"(,"tick_reason":"periodic")", ""),
                     5, unreadable("invalid_event_payload", "missing field `tick_reason` at line 1 column 109")},
        DocumentCase{"field_of_wrong_type", handle_call<norvale_core_tick>(), with(kTick, R"("periodic")", "5"), 5,
                     unreadable("invalid_event_payload",
                                "invalid type: integer `5`, expected a string at tick_reason at line 1 column 124")},
        DocumentCase{"repeated_key", handle_call<norvale_core_tick>(),
                     with(kTick, R"("tick_reason")", R"("tick_reason":"x","tick_reason")"), 5,
                     unreadable("invalid_event_payload", "duplicate field `tick_reason` at line 1 column 140")},
        DocumentCase{"schema_2", handle_call<norvale_core_tick>(), schema(kTick, "2"), 5,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"wrong_type", handle_call<norvale_core_tick>(), with(kTick, R"("tick_request")", R"("event")"),
                     5, error_document("invalid_event_payload", "type must be tick_request")},
        DocumentCase{"bad_time", handle_call<norvale_core_tick>(), with(kTick, "08:30:00Z", "08:30:00"), 5,
                     error_document("invalid_event_payload", "invalid RFC3339 timestamp: expected 'Z', 'z' or an offset such as +02:00")},
        DocumentCase{"valid", handle_call<norvale_core_tick>(), kTick, 0, quiet_tick("tick")}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    QueryStatus, DocumentFunctions,
    testing::Values(
        DocumentCase{"empty", handle_call<norvale_core_query_status>(), "", 7,
                     unreadable("invalid_query_payload", kEmpty)},
        DocumentCase{"missing_subject", handle_call<norvale_core_query_status>(),
                     with(kQuery, R"(,"subject_platform_id":"1001")", ""), 7,
                     unreadable("invalid_query_payload", "missing field `subject_platform_id` at line 1 column 109")},
        DocumentCase{"trailing_text", handle_call<norvale_core_query_status>(), kQuery + " x", 7,
                     unreadable("invalid_query_payload",
                                "syntax error while parsing value - invalid literal; last read: '\"1001\"} x'; "
                                "expected end of input at line 1 column 140")},
        DocumentCase{"field_of_wrong_type", handle_call<norvale_core_query_status>(), with(kQuery, R"("1001")", "1001"),
                     7,
                     unreadable("invalid_query_payload",
                                "invalid type: integer `1001`, expected a string at subject_platform_id at line 1 "
                                "column 135")},
        DocumentCase{"repeated_key", handle_call<norvale_core_query_status>(),
                     with(kQuery, R"("local_offset_minutes":60,)", R"("local_offset_minutes":60,"local_offset_minutes":60,)"),
                     7, unreadable("invalid_query_payload", "duplicate field `local_offset_minutes` at line 1 column 131")},
        DocumentCase{"schema_2", handle_call<norvale_core_query_status>(), schema(kQuery, "2"), 7,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"wrong_type", handle_call<norvale_core_query_status>(),
                     with(kQuery, R"("status_query")", R"("status")"), 7,
                     error_document("invalid_query_payload", "type must be status_query")},
        DocumentCase{"bad_time", handle_call<norvale_core_query_status>(), with(kQuery, "2024-03-09T", "2024-03-09X"),
                     7, error_document("invalid_query_payload", "invalid RFC3339 timestamp: expected 'T', 't' or a single "
                                                      "space between date and time")},
        DocumentCase{"valid", handle_call<norvale_core_query_status>(), kQuery, 0,
                     R"({"schema_version":1,"type":"status_snapshot","generated_at_utc":"2024-03-09T08:30:00+00:00",)"
                     R"("subject_platform_id":"1001","policy_revision":0,"targets":[],"time_extension_requests":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    ImportSnapshot, DocumentFunctions,
    testing::Values(
        DocumentCase{"empty", handle_call<norvale_core_import_snapshot>(), "", 6,
                     unreadable("invalid_snapshot_payload", kEmpty)},
        DocumentCase{"missing_usage_buckets", handle_call<norvale_core_import_snapshot>(),
                     with(kSnapshot, R"("usage_buckets":[],)", ""), 6,
                     unreadable("invalid_snapshot_payload", "missing field `usage_buckets` at line 1 column 222")},
        DocumentCase{"trailing_text", handle_call<norvale_core_import_snapshot>(), kSnapshot + " x", 6,
                     unreadable("invalid_snapshot_payload",
                                "syntax error while parsing value - invalid literal; last read: '\"blocked_state\":[]} "
                                "x'; expected end of input at line 1 column 243")},
        DocumentCase{"field_of_wrong_type", handle_call<norvale_core_import_snapshot>(),
                     with(kSnapshot, R"("usage_buckets":[])", R"("usage_buckets":{})"), 6,
                     unreadable("invalid_snapshot_payload",
                                "invalid type: map, expected a sequence at usage_buckets at line 1 column 202")},
        DocumentCase{"repeated_key", handle_call<norvale_core_import_snapshot>(),
                     with(kSnapshot, R"("policy_revision":0,)", R"("policy_revision":0,"policy_revision":0,)"), 6,
                     unreadable("invalid_snapshot_payload", "duplicate field `policy_revision` at line 1 column 80")},
        DocumentCase{"schema_2", handle_call<norvale_core_import_snapshot>(), schema(kSnapshot, "2"), 6,
                     error_document("unsupported_schema_version", kSchema)},
        DocumentCase{"wrong_type", handle_call<norvale_core_import_snapshot>(),
                     with(kSnapshot, R"("core_snapshot")", R"("snapshot")"), 6,
                     error_document("invalid_snapshot_payload", "type must be core_snapshot")},
        DocumentCase{"bad_time", handle_call<norvale_core_import_snapshot>(),
                     with(kSnapshot, R"("usage_buckets")",
                          R"("locked_subjects":[{"subject_platform_id":"1001","locked_at_utc":"yesterday"}],)"
                          R"("usage_buckets")"),
                     6, error_document("invalid_snapshot_payload",
                                       "invalid RFC3339 timestamp: expected a four-digit year")},
        DocumentCase{"valid", handle_call<norvale_core_import_snapshot>(), kSnapshot, 0,
                     R"({"schema_version":1,"type":"snapshot_import_result","accepted":true,"policy_revision":0,)"
                     R"("restored_active_process_count":0,"restored_usage_bucket_count":0,"state_changed":true})"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Null arguments: the failure code alone, and nothing written anywhere.

struct NullCase {
    const char* name;
    std::function<std::int32_t(void* handle, NorvaleBuffer* out)> call;  // out may be replaced by null
    std::int32_t code;
};

void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class NullArguments : public testing::TestWithParam<NullCase> {};

TEST_P(NullArguments, ReturnTheCodeAndWriteNothing) {
    Engine engine;
    Buffer buffer;
    EXPECT_EQ(GetParam().call(engine.handle(), buffer.out()), GetParam().code);
    EXPECT_TRUE(buffer.untouched()) << buffer.text();
}

const std::string kAny = "{}";

// Calls `function` with a null handle, a null document or a null buffer pointer.
template <auto Function>
std::vector<NullCase> null_cases(const char* handle_name, const char* document_name, const char* buffer_name,
                                 std::int32_t code) {
    return {
        NullCase{handle_name, [](void*, NorvaleBuffer* out) { return Function(nullptr, bytes(kAny), 2, out); }, code},
        NullCase{document_name, [](void* handle, NorvaleBuffer* out) { return Function(handle, nullptr, 2, out); },
                 code},
        NullCase{buffer_name, [](void* handle, NorvaleBuffer*) { return Function(handle, bytes(kAny), 2, nullptr); },
                 code},
    };
}

std::vector<NullCase> all_null_cases() {
    std::vector<NullCase> cases;
    auto add = [&](std::vector<NullCase> more) { cases.insert(cases.end(), more.begin(), more.end()); };
    add(null_cases<norvale_core_replace_policy>("replace_policy_handle", "replace_policy_document",
                                                "replace_policy_buffer", 4));
    add(null_cases<norvale_core_submit_event>("submit_event_handle", "submit_event_document", "submit_event_buffer",
                                              5));
    add(null_cases<norvale_core_tick>("tick_handle", "tick_document", "tick_buffer", 5));
    add(null_cases<norvale_core_query_status>("query_status_handle", "query_status_document",
                                              "query_status_buffer", 7));
    add(null_cases<norvale_core_import_snapshot>("import_snapshot_handle", "import_snapshot_document",
                                                 "import_snapshot_buffer", 6));
    add({
        NullCase{"export_snapshot_handle", [](void*, NorvaleBuffer* out) { return norvale_core_export_snapshot(nullptr, out); }, 1},
        NullCase{"export_snapshot_buffer",
                 [](void* handle, NorvaleBuffer*) { return norvale_core_export_snapshot(handle, nullptr); }, 1},
        NullCase{"build_info_buffer", [](void*, NorvaleBuffer*) { return norvale_core_build_info(nullptr); }, 1},
        NullCase{"destroy_handle", [](void*, NorvaleBuffer*) { return norvale_core_destroy(nullptr); }, 1},
    });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Functions, NullArguments, testing::ValuesIn(all_null_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NullArguments, CreateLeavesTheHandleVariableAlone) {
    void* const marker = reinterpret_cast<void*>(std::uintptr_t{0x5a5a});
    {
        void* handle = marker;
        Buffer buffer;
        EXPECT_EQ(norvale_core_create(nullptr, kConfig.size(), &handle, buffer.out()), 1);
        EXPECT_EQ(handle, marker);
        EXPECT_TRUE(buffer.untouched());
    }
    {
        Buffer buffer;
        EXPECT_EQ(norvale_core_create(bytes(kConfig), kConfig.size(), nullptr, buffer.out()), 1);
        EXPECT_TRUE(buffer.untouched());
    }
    {
        void* handle = marker;
        EXPECT_EQ(norvale_core_create(bytes(kConfig), kConfig.size(), &handle, nullptr), 1);
        EXPECT_EQ(handle, marker);
    }
}

TEST(FreeBuffer, IgnoresNullPointersAndZeroLengths) {
    std::uint8_t byte = 7;
    norvale_core_free_buffer(nullptr, 0);
    norvale_core_free_buffer(nullptr, 12);
    norvale_core_free_buffer(&byte, 0);  // not the library's memory, but a length of 0 frees nothing
    EXPECT_EQ(byte, 7);
}

// ---------------------------------------------------------------------------------------------
// Functions without a document

TEST(ExportSnapshot, ANewEngineExportsAnEmptyStateStampedInUtc) {
    Engine engine;
    Buffer buffer;
    ASSERT_EQ(norvale_core_export_snapshot(engine.handle(), buffer.out()), 0);
    const std::string text = buffer.text();
    const std::string head = R"({"schema_version":1,"type":"core_snapshot","exported_at_utc":")";
    const std::string tail =
        R"(+00:00","policy_revision":0,"policy_hash":"","active_processes":[],"active_app_sessions":[],)"
        R"("active_group_sessions":[],"active_screen_sessions":[],"user_activity":[],"locked_subjects":[],)"
        R"("usage_buckets":[],"warning_state":[],"blocked_state":[],"time_extension_requests":[],)"
        R"("pending_child_notifications":[]})";
    ASSERT_GT(text.size(), head.size() + tail.size());
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

TEST(Destroy, ReturnsZeroForALiveHandle) {
    void* handle = nullptr;
    Buffer buffer;
    ASSERT_EQ(norvale_core_create(bytes(kConfig), kConfig.size(), &handle, buffer.out()), 0);
    EXPECT_EQ(norvale_core_destroy(handle), 0);
}

}  // namespace
}  // namespace norvale::policy::testing_c
