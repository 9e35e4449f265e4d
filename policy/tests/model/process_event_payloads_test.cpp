// "process_started" and "process_snapshot_batch" payloads turned into process descriptors.
#include <gtest/gtest.h>

#include <string>

#include "doc/document.hpp"
#include "model/process_event_payloads.hpp"

namespace norvale::policy {
namespace {

constexpr std::string_view kDevice = "dev-1";
constexpr std::string_view kPlatform = "linux";

const std::string kRequired = R"("process_id":42,"raw_process_name":"game","path_present":true,"is_trusted_location":false)";

std::expected<StartedProcessEvent, doc::DocError> started(const std::string& text) {
    auto value = doc::parse_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return parse_started_process_event(*value, kDevice, kPlatform);
}

std::expected<SnapshotBatchEvent, doc::DocError> batch(const std::string& text) {
    auto value = doc::parse_value(text);
    EXPECT_TRUE(value.has_value()) << text;
    return parse_snapshot_batch_event(*value, kDevice, kPlatform);
}

Instant utc(const char* text) { return parse_utc(text).value(); }

TEST(StartedProcess, FillsEveryDescriptorField) {
    auto event = started(
        R"({"device_id":"dev-9","platform":"mac","subject_id":" s ","subject_platform_id":" 501 ","session_id":"c2",)"
        R"("process_id":42,"process_started_at_utc":"2024-03-09T10:00:00+02:00","raw_process_name":" Game ",)"
        R"("normalized_path":" /opt/game/bin ","path_present":true,"is_trusted_location":true,)"
        R"("display_name":" Game ","path_class":"user","bundle_id":"com.example.game","package_name":"game",)"
        R"("desktop_id":"game.desktop","signer_id":"S1","team_id":"T1","origin_class":"store","is_os_component":true,)"
        R"("host_executable_path":"/usr/bin/host","web_domain":"example.org","web_url":"https://example.org/",)"
        R"("web_category":" news ","keep_other_web_sessions":true})");
    ASSERT_TRUE(event.has_value()) << event.error().message;
    ProcessDescriptor expected{.device_id = "dev-9",
                               .platform = "mac",
                               .subject_id = " s ",
                               .subject_platform_id = "501",
                               .session_id = "c2",
                               .raw_process_name = " Game ",
                               .display_name = "Game",
                               .normalized_path = " /opt/game/bin ",
                               .path_class = "user",
                               .bundle_id = "com.example.game",
                               .package_name = "game",
                               .desktop_id = "game.desktop",
                               .signer_id = "S1",
                               .team_id = "T1",
                               .origin_class = "store",
                               .host_executable_path = "/usr/bin/host",
                               .web_domain = "example.org",
                               .web_url = "https://example.org/",
                               .web_category = "news",
                               .process_id = 42,
                               .path_present = true,
                               .is_trusted_location = true,
                               .is_os_component = true};
    EXPECT_EQ(event->descriptor, expected);
    EXPECT_EQ(event->started_at, utc("2024-03-09T08:00:00Z"));
    EXPECT_TRUE(event->keep_other_web_sessions);
}

TEST(StartedProcess, DefaultsComeFromTheEngineConfiguration) {
    auto event = started("{" + kRequired + R"(,"device_id":null,"subject_platform_id":null})");
    ASSERT_TRUE(event.has_value()) << event.error().message;
    EXPECT_EQ(event->descriptor.device_id, kDevice);
    EXPECT_EQ(event->descriptor.platform, kPlatform);
    EXPECT_EQ(event->descriptor.subject_platform_id, "");
    EXPECT_EQ(event->descriptor.subject_id, std::nullopt);
    EXPECT_EQ(event->started_at, std::nullopt);
    EXPECT_FALSE(event->keep_other_web_sessions);
    EXPECT_FALSE(event->descriptor.is_os_component);

    auto empty = started("{" + kRequired + R"(,"device_id":""})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->descriptor.device_id, "");
}

TEST(StartedProcess, SubjectIsTrimmedOfUnicodeWhiteSpace) {
    auto event = started("{" + kRequired + R"(,"subject_platform_id":"\u00a0\t501\u2003"})");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->descriptor.subject_platform_id, "501");
}

TEST(StartedProcess, UnparsableStartTimeIsDroppedNotReported) {
    for (const char* time : {R"("2024-13-09T10:00:00Z")", R"("soon")", R"("2024-03-09T10:00:00")", "null"}) {
        auto event = started("{" + kRequired + R"(,"process_started_at_utc":)" + time + "}");
        ASSERT_TRUE(event.has_value()) << time;
        EXPECT_EQ(event->started_at, std::nullopt) << time;
    }
}

TEST(StartedProcess, ExtraKeysOfTheWrongTypeOrBlankCountAsAbsent) {
    struct {
        const char* extra;
        std::optional<std::string> bundle_id;
        bool is_os_component;
    } cases[] = {
        {R"("bundle_id":"  ")", std::nullopt, false},
        {R"("bundle_id":42)", std::nullopt, false},
        {R"("bundle_id":["a"])", std::nullopt, false},
        {R"("bundle_id":" com.example ")", "com.example", false},
        {R"("is_os_component":"true")", std::nullopt, false},
        {R"("is_os_component":1)", std::nullopt, false},
        {R"("is_os_component":null)", std::nullopt, false},
        {R"("is_os_component":true)", std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto event = started("{" + kRequired + "," + c.extra + "}");
        ASSERT_TRUE(event.has_value()) << c.extra;
        EXPECT_EQ(event->descriptor.bundle_id, c.bundle_id) << c.extra;
        EXPECT_EQ(event->descriptor.is_os_component, c.is_os_component) << c.extra;
    }
}

TEST(StartedProcess, TypedKeysFailTheWholePayload) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"{" + kRequired + R"(,"device_id":5})", "invalid type: integer `5`, expected a string at device_id"},
        {R"({"process_id":1,"raw_process_name":null,"path_present":true,"is_trusted_location":true})",
         "invalid type: null, expected a string at raw_process_name"},
        {R"({"process_id":1,"raw_process_name":"a","path_present":null,"is_trusted_location":true})",
         "invalid type: null, expected a boolean at path_present"},
        {R"({"process_id":1,"raw_process_name":"a","path_present":true})", "missing field `is_trusted_location`"},
        {R"({"raw_process_name":"a"})", "missing field `process_id`"},
        {"[null,null,null,null,null,42,null,\"game\",null,true]",
         "invalid length 10, expected struct ProcessStartedPayload with 11 elements"},
        {"null", "invalid type: null, expected struct ProcessStartedPayload"},
    };
    for (const auto& c : cases) {
        auto event = started(c.text);
        ASSERT_FALSE(event.has_value()) << c.text;
        EXPECT_EQ(event.error().message, c.error);
    }
}

TEST(StartedProcess, EmptyProcessNameReads) {
    auto event = started(R"({"process_id":1,"raw_process_name":"","path_present":false,"is_trusted_location":false})");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->descriptor.raw_process_name, "");
}

TEST(StartedProcess, ArrayFormCarriesNoExtraKeys) {
    auto event = started(R"(["d",null,null," 501 ",null,42,"2024-03-09T08:00:00Z","game","/opt/g",true,false])");
    ASSERT_TRUE(event.has_value()) << event.error().message;
    EXPECT_EQ(event->descriptor.device_id, "d");
    EXPECT_EQ(event->descriptor.platform, kPlatform);
    EXPECT_EQ(event->descriptor.subject_platform_id, "501");
    EXPECT_EQ(event->descriptor.normalized_path, "/opt/g");
    EXPECT_EQ(event->started_at, utc("2024-03-09T08:00:00Z"));
    EXPECT_EQ(event->descriptor.display_name, std::nullopt);
    EXPECT_FALSE(event->keep_other_web_sessions);
}

// ---------------------------------------------------------------------------------------------

TEST(SnapshotBatch, ObservationsInOrderWithTheirOwnExtraKeys) {
    auto read = batch(R"({"scope":"single_subject","subject_platform_id":" 501 ","observations":[)"
                      "{" + kRequired + R"(,"bundle_id":"first","keep_other_web_sessions":true},)"
                      R"([null,null,null,"502",null,7,"2024-03-09T08:00:00Z","second",null,false,false],)"
                      R"({"process_id":9,"raw_process_name":"third","path_present":false,"is_trusted_location":true,)"
                      R"("web_domain":" example.org ","process_started_at_utc":"bad"}]})");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->scope, "single_subject");
    EXPECT_EQ(read->subject_platform_id, " 501 ");
    ASSERT_EQ(read->events.size(), 3u);
    EXPECT_EQ(read->events[0].descriptor.bundle_id, "first");
    EXPECT_EQ(read->events[0].descriptor.process_id, 42);
    EXPECT_EQ(read->events[0].descriptor.device_id, kDevice);
    EXPECT_EQ(read->events[1].descriptor.raw_process_name, "second");
    EXPECT_EQ(read->events[1].descriptor.subject_platform_id, "502");
    EXPECT_EQ(read->events[1].started_at, utc("2024-03-09T08:00:00Z"));
    EXPECT_EQ(read->events[1].descriptor.bundle_id, std::nullopt);
    EXPECT_EQ(read->events[2].descriptor.web_domain, "example.org");
    EXPECT_EQ(read->events[2].started_at, std::nullopt);
    // the batch's subject fills no observation
    EXPECT_EQ(read->events[2].descriptor.subject_platform_id, "");
}

TEST(SnapshotBatch, ArrayFormPayloadCarriesNoExtraKeys) {
    auto read = batch(R"(["all",null,[{)" + kRequired + R"(,"bundle_id":"b"}]])");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->events.size(), 1u);
    EXPECT_EQ(read->events[0].descriptor.bundle_id, std::nullopt);
    EXPECT_EQ(read->subject_platform_id, std::nullopt);
}

TEST(SnapshotBatch, ObservationsMustBeAnArrayOfGoodElements) {
    const struct {
        std::string text;
        const char* error;  // nullptr: reads with no events
    } cases[] = {
        {R"({"scope":"all","observations":[]})", nullptr},
        {R"({"scope":"all"})", "missing field `observations`"},
        {R"({"scope":"all","observations":null})", "invalid type: null, expected a sequence at observations"},
        {R"({"scope":"all","observations":{}})", "invalid type: map, expected a sequence at observations"},
        {R"({"scope":"all","observations":[)" "{" + kRequired + R"(},5]})",
         "invalid type: integer `5`, expected struct ProcessObservationPayload at observations[1]"},
        {R"({"scope":"all","observations":[[1,2]]})",
         "invalid type: integer `1`, expected a string at observations[0][0]"},
        {R"({"scope":"all","observations":[[null,null,null,null,null,1,null,"a",null,true]]})",
         "invalid length 10, expected struct ProcessObservationPayload with 11 elements at observations[0]"},
        {R"({"observations":[]})", "missing field `scope`"},
    };
    for (const auto& c : cases) {
        auto read = batch(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(read.has_value()) << c.text << ": " << read.error().message;
            EXPECT_TRUE(read->events.empty());
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().message, c.error);
        }
    }
}

TEST(SnapshotBatch, SingleSubjectScopeIgnoresAsciiCaseOnly) {
    EXPECT_TRUE(is_single_subject_scope("single_subject"));
    EXPECT_TRUE(is_single_subject_scope("SINGLE_SUBJECT"));
    EXPECT_TRUE(is_single_subject_scope("Single_Subject"));
    EXPECT_FALSE(is_single_subject_scope("single subject"));
    EXPECT_FALSE(is_single_subject_scope(" single_subject"));
    EXPECT_FALSE(is_single_subject_scope(""));
    EXPECT_FALSE(is_single_subject_scope("all"));
}

}  // namespace
}  // namespace norvale::policy
