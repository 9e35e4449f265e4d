// The usage and status upload through the fake cloud service on 127.0.0.1 with the real policy
// engine behind the host: which children are reported and in what order, the records of each
// outcome, the error a call ends with, the hosts an "off" web monitoring holds back, and a stop
// that ends the call at once.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "../../policy_host/policy_host_test_support.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/sync/remote_usage_upload.hpp"
#include "../device_session_harness.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"
#include "usage_endpoints.hpp"

namespace norvale::daemon::usage_upload_cases {

using namespace std::chrono;
using fake_cloud::Behaviour;
using fake_cloud::UsageEndpoints;
using Json = nlohmann::json;

// One "remote_usage_upload" record.
struct UsageRecord {
    std::string status;
    std::optional<std::string> subject{};
    std::string usageDate{};
    std::optional<std::int64_t> targetCount{};
    std::optional<std::int64_t> statusCode{};
    bool operator==(const UsageRecord&) const = default;
};

class UsageSink final : public testing::QuietRemoteSyncSink {
public:
    void writeRemoteUsageUpload(const Text& status, const OptionalText& subject, const Text& usageDate,
                                OptionalInteger targetCount, OptionalInteger statusCode) override {
        std::lock_guard lock(mutex);
        uploads.push_back({status, subject, usageDate, targetCount, statusCode});
    }
    void writeWebReportWithheld(const WebReportWithheldRecord& record) override {
        std::lock_guard lock(mutex);
        withheld.push_back(record);
    }
    std::mutex mutex;
    std::vector<UsageRecord> uploads;
    std::vector<WebReportWithheldRecord> withheld;
};

class MemoryBundleStore final : public RawPolicyBundleStore {
public:
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override {
        if (fails) return std::unexpected(platform::FileError{.code = "io_failed", .message = "unreadable"});
        return bundle;
    }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bytes) override {
        bundle = std::string(bytes);
        return {};
    }
    std::optional<std::string> bundle;
    bool fails = false;
};

// The real engine, with a status query or the export made to fail, or a hook run when a child's
// status is asked for.
class ScriptedEngineLibrary final : public PolicyCoreLibrary {
public:
    std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) override {
        return real.create(config, length, handle, out);
    }
    std::int32_t destroy(void* handle) override { return real.destroy(handle); }
    std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                               NorvaleBuffer* out) override {
        return real.replacePolicy(handle, bundle, length, out);
    }
    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        return real.submitEvent(handle, event, length, out);
    }
    std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) override {
        return real.tick(handle, tick, length, out);
    }
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override {
        const std::string text(reinterpret_cast<const char*>(query), length);
        const std::string subject = Json::parse(text).value("subject_platform_id", std::string());
        if (onQuery) onQuery(subject);
        if (subject == failingSubject) {
            *out = {nullptr, 0};
            return 7;
        }
        return real.queryStatus(handle, query, length, out);
    }
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override {
        ++exports;
        if (exportFails) {
            *out = {nullptr, 0};
            return 9;
        }
        return real.exportSnapshot(handle, out);
    }
    std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                NorvaleBuffer* out) override {
        return real.importSnapshot(handle, snapshot, length, out);
    }
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override { real.freeBuffer(pointer, length); }

    LinkedPolicyCoreLibrary real;
    std::string failingSubject;
    bool exportFails = false;
    std::function<void(const std::string&)> onQuery;
    std::atomic<int> exports{0};
};

// Children 501, 502 and 503 each with an app and two web domains the engine counts.
Json childPolicySet(const std::string& subject) {
    const auto rule = [](std::string id, std::string key, std::string process) {
        return Json{{"rule_id", std::move(id)},
                    {"tracking_key", std::move(key)},
                    {"display_name", process},
                    {"matchers", {{{"type", "process_name_equals"}, {"value", process}}}},
                    {"daily_limit_minutes", 30}};
    };
    return Json{{"subject_platform_id", subject},
                {"compiled_app_rules",
                 {rule("r-game", "app:game", "game"), rule("r-games-site", "web:domain:games.com", "gamesite"),
                  rule("r-school-site", "web:domain:www.school.edu", "schoolsite")}}};
}

const std::string kEngineBundle = Json{{"schema_version", 1},
                                       {"type", "policy_bundle"},
                                       {"device_id", "dev-1"},
                                       {"policy_revision", 3},
                                       {"policy_hash", "h3"},
                                       {"child_policy_sets",
                                        {childPolicySet("501"), childPolicySet("502"), childPolicySet("503")}}}
                                      .dump();

// What the cache says: 502 (with a stray blank) and 501 bound, 501 twice.
const char* const kTwoChildrenBundle =
    R"({"child_bindings":[{"user_sid":" 502"},{"user_sid":"501"}],"child_policies":[{"user_sid":"501"}]})";

// 2026-12-14T03:00:00Z: before the day's reset at 04:30 in UTC, so still the 13th's usage.
const system_clock::time_point kUsageRunAt = sys_days{year{2026} / 12 / 14} + hours(3);

struct UsageHarness {
    UsageHarness() {
        session.dependencies.diagnostics = &sink;
        session.dependencies.options.deviceId = "dev 1";
        session.dependencies.options.accessToken = "fixed-token";
        session.dependencies.policyCoreHost = &host;
        session.cloud.acceptToken("fixed-token");
        session.now = kUsageRunAt;
        bundles.bundle = kTwoChildrenBundle;
        const auto installed = host.replacePolicyBundle(kEngineBundle);
        EXPECT_TRUE(installed.has_value()) << installed.error().description();
    }

    std::expected<void, RemoteUsageUploadFailure> run(std::stop_token stop = {}) {
        return RemoteUsageUpload(session.client(), policyStore).uploadUsageAndStatus(stop);
    }
    std::vector<std::string> postedChildren() const {
        std::vector<std::string> out;
        for (const auto& report : endpoint.reports()) out.push_back(report.body.value("child_platform_id", ""));
        return out;
    }

    testing::ScopedTimeZone zone{"UTC"};
    testing::SessionHarness session;
    UsageEndpoints endpoint{session.cloud};
    UsageSink sink;
    MemoryBundleStore bundles;
    RawPolicyBundleStore* policyStore = &bundles;  // none: no child is bound
    ScriptedEngineLibrary library;
    testing::FakeLocalTimeOffset offset;
    testing::CountingUuids uuids;
    platform::testing::FakeWallClock engineClock{time_point_cast<platform::WallTime::duration>(kUsageRunAt)};
    PolicyCoreHost host{PolicyCoreHost::Configuration{.deviceId = "dev-1", .dayResetTimeLocal = "04:30"},
                        PolicyCoreHost::Platform{.library = library,
                                                 .localTimeOffset = offset,
                                                 .wallClock = engineClock,
                                                 .newUuid = [this] { return uuids(); }}};
};

std::vector<std::string> trackingKeysOf(const Json& list) {
    std::vector<std::string> keys;
    for (const auto& entry : list) keys.push_back(entry["tracking_key"]);
    return keys;
}

TEST(UsageUpload, FailsBeforeTouchingTheEngineOrTheServiceWhenSyncCannotRun) {
    const struct {
        const char* label;
        bool enabled;
        bool baseUrl;
        bool session;
        RemoteSyncError::Kind kind;
    } cases[] = {
        {"sync off", false, true, true, RemoteSyncError::Kind::disabled},
        {"no base address", true, false, true, RemoteSyncError::Kind::missingBaseUrl},
        {"no session", true, true, false, RemoteSyncError::Kind::missingSession},
    };
    for (const auto& c : cases) {
        UsageHarness h;
        h.session.dependencies.options.enabled = c.enabled;
        if (!c.baseUrl) h.session.dependencies.options.baseUrl.clear();
        if (!c.session) h.session.dependencies.options.deviceId.clear();
        const auto result = h.run();
        ASSERT_FALSE(result) << c.label;
        ASSERT_TRUE(std::holds_alternative<RemoteSyncError>(result.error())) << c.label;
        EXPECT_EQ(std::get<RemoteSyncError>(result.error()).kind, c.kind) << c.label;
        EXPECT_EQ(messageOf(result.error()), (RemoteSyncError{.kind = c.kind, .statusCode = 0, .text = {}}.message())) << c.label;
        EXPECT_EQ(h.library.exports.load(), 0) << c.label;
        EXPECT_TRUE(h.session.cloud.requests().empty()) << c.label;
        EXPECT_TRUE(h.sink.uploads.empty()) << c.label;
    }
}

TEST(UsageUpload, AFailedExportEndsTheCallWithTheEnginesError) {
    UsageHarness h;
    h.library.exportFails = true;
    const auto result = h.run();
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<PolicyCoreError>(result.error()));
    EXPECT_EQ(std::get<PolicyCoreError>(result.error()).returnCode, 9);
    EXPECT_TRUE(h.endpoint.reports().empty());
    EXPECT_TRUE(h.sink.uploads.empty());
}

TEST(UsageUpload, WithoutABoundChildOneSkippedRecordAndNoRequest) {
    const struct {
        const char* label;
        bool store;
        bool unreadable;
        std::optional<std::string> bundle;
    } cases[] = {
        {"no policy store", false, false, kTwoChildrenBundle},
        {"no cached bundle", true, false, std::nullopt},
        {"a bundle that cannot be read", true, true, kTwoChildrenBundle},
        {"bytes that are no JSON", true, false, "{\"child_bindings\": ["},
        {"a bundle without bindings", true, false, R"({"child_bindings":[{"user_sid":" "}],"child_policies":[{"user_sid":5}]})"},
    };
    for (const auto& c : cases) {
        UsageHarness h;
        if (!c.store) h.policyStore = nullptr;
        h.bundles.fails = c.unreadable;
        h.bundles.bundle = c.bundle;
        EXPECT_TRUE(h.run()) << c.label;
        EXPECT_TRUE(h.endpoint.reports().empty()) << c.label;
        EXPECT_EQ(h.sink.uploads, (std::vector<UsageRecord>{{.status = "skipped", .usageDate = "2026-12-13"}})) << c.label;
    }
}

TEST(UsageUpload, PostsOneReportPerBoundChildInOrderMadeAtOneInstant) {
    UsageHarness h;
    h.session.advance(milliseconds(600));

    ASSERT_TRUE(h.run());

    EXPECT_EQ(h.postedChildren(), (std::vector<std::string>{"501", "502"}));
    const auto reports = h.endpoint.reports();
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_EQ(report.deviceId, "dev%201");
        EXPECT_TRUE(report.missing.empty()) << report.body.dump();
        EXPECT_EQ(report.status, 202);
        EXPECT_EQ(report.body["usage_date"], "2026-12-13") << "the usage day begins at 04:30";
        EXPECT_EQ(report.body["generated_at"], "2026-12-14T03:00:00Z");
        EXPECT_EQ(report.body["report_sequence"], reports[0].body["report_sequence"]);
        EXPECT_FALSE(report.body.contains("runtime_session_id"));
        EXPECT_EQ(report.body["policy_revision"], 3);
    }
    EXPECT_EQ(reports[0].body["report_id"], "monitor-501-20261214T030000Z");
    const auto targetCount = static_cast<std::int64_t>(reports[0].body["targets"].size());
    EXPECT_EQ(h.sink.uploads,
              (std::vector<UsageRecord>{{"uploaded", "501", "2026-12-13", targetCount, 202},
                                        {"uploaded", "502", "2026-12-13", targetCount, 202}}));
    EXPECT_TRUE(h.sink.withheld.empty());
}

TEST(UsageUpload, TriesEveryChildAndEndsWithTheLatestFailure) {
    const char* const threeChildren = R"({"child_bindings":[{"user_sid":"501"},{"user_sid":"502"},{"user_sid":"503"}]})";
    const struct {
        const char* label;
        const char* bundle;
        std::vector<std::optional<Behaviour>> answers;  // in the order of the POSTs; none: the endpoint's own
        std::string failingQuery;
        std::vector<std::string> statuses;  // of the records, in order
        std::vector<std::optional<std::int64_t>> codes;
        std::string error;  // the call's error text
    } cases[] = {
        {"the first answered 500, the second 200",
         kTwoChildrenBundle,
         {Behaviour::json(500, "{}"), Behaviour::json(200, "")},
         "",
         {"failed", "uploaded"},
         {500, 200},
         "Remote sync HTTP 500: usage upload failed for 501"},
        {"both refused: the later one's error",
         kTwoChildrenBundle,
         {Behaviour::json(503, ""), Behaviour::json(409, "")},
         "",
         {"failed", "failed"},
         {503, 409},
         "Remote sync HTTP 409: usage upload failed for 502"},
        {"one status query of three fails",
         threeChildren,
         {},
         "502",
         {"uploaded", "query_failed", "uploaded"},
         {202, std::nullopt, 202},
         "[native_call_failed]"},
        {"a lost connection fails the child without a status",
         kTwoChildrenBundle,
         {Behaviour::dropping()},
         "",
         {"failed", "uploaded"},
         {std::nullopt, 202},
         ""},
    };
    for (const auto& c : cases) {
        UsageHarness h;
        h.bundles.bundle = c.bundle;
        h.library.failingSubject = c.failingQuery;
        for (const auto& answer : c.answers) {
            if (answer) h.session.cloud.script("POST", std::string(UsageEndpoints::pattern), *answer);
        }
        const auto result = h.run();
        ASSERT_FALSE(result) << c.label;
        if (!c.error.empty()) {
            EXPECT_TRUE(messageOf(result.error()).starts_with(c.error)) << messageOf(result.error());
        }
        ASSERT_EQ(h.sink.uploads.size(), c.statuses.size()) << c.label;
        for (std::size_t i = 0; i < c.statuses.size(); ++i) {
            const auto& record = h.sink.uploads[i];
            EXPECT_EQ(record.status, c.statuses[i]) << c.label << " #" << i;
            EXPECT_EQ(record.statusCode, c.codes[i]) << c.label << " #" << i;
            EXPECT_EQ(record.targetCount.has_value(), record.status != "query_failed") << c.label << " #" << i;
        }
    }
}

TEST(UsageUpload, AnOffChildsReportGoesOutWithoutTheHostsItsRulesDoNotAllow) {
    UsageHarness h;
    h.bundles.bundle = R"({"child_policies":[{"user_sid":"501","web_monitoring":"off","policies":[
        {"matchers":[{"type":"domain_suffix","value":"school.edu"}]}]}]})";

    ASSERT_TRUE(h.run());

    const auto reports = h.endpoint.reportsFor("501");
    ASSERT_EQ(reports.size(), 1u);
    const Json& body = reports[0].body;
    for (const Json* list : {&body["targets"], &body["status"]["remaining_time_snapshot"]["targets"]}) {
        const auto keys = trackingKeysOf(*list);
        EXPECT_EQ(std::ranges::count(keys, "web:domain:games.com"), 0) << list->dump();
        EXPECT_EQ(std::ranges::count(keys, "web:domain:www.school.edu"), 1) << list->dump();
        EXPECT_EQ(std::ranges::count(keys, "app:game"), 1) << list->dump();
    }
    ASSERT_EQ(h.sink.withheld.size(), 1u);
    const auto& withheld = h.sink.withheld[0];
    EXPECT_EQ(withheld.subjectPlatformId, "501");
    EXPECT_EQ(withheld.channel, "usage");
    EXPECT_EQ(withheld.hosts, std::vector<std::string>{"games.com"});
    EXPECT_EQ(withheld.reason, "web_monitoring_off");
    EXPECT_EQ(withheld.reportId, body["report_id"].get<std::string>());
    EXPECT_EQ(h.sink.uploads, (std::vector<UsageRecord>{{"uploaded", "501", "2026-12-13",
                                                         static_cast<std::int64_t>(body["targets"].size()), 202}}))
        << "the count is of the targets sent";
}

TEST(UsageUpload, AStopEndsTheCallAtOnceWithoutARecordForTheChildInFlight) {
    const struct {
        const char* label;
        bool stoppedBefore;  // else stopped while the first child's status is asked for
        int exports;
    } cases[] = {
        {"stopped before the call", true, 0},
        {"stopped during the first child's status", false, 1},
    };
    for (const auto& c : cases) {
        UsageHarness h;
        std::stop_source stop;
        if (c.stoppedBefore) stop.request_stop();
        h.library.onQuery = [&](const std::string&) { stop.request_stop(); };
        const auto result = h.run(stop.get_token());
        ASSERT_FALSE(result) << c.label;
        ASSERT_TRUE(std::holds_alternative<platform::HttpError>(result.error())) << c.label;
        EXPECT_EQ(std::get<platform::HttpError>(result.error()).code, "cancelled") << c.label;
        EXPECT_EQ(h.library.exports.load(), c.exports) << c.label;
        EXPECT_TRUE(h.endpoint.reports().empty()) << c.label;
        EXPECT_TRUE(h.sink.uploads.empty()) << c.label;
    }

    // Stopped while the first child's report is on its way: the second child is never tried.
    UsageHarness h;
    h.session.cloud.script("POST", std::string(UsageEndpoints::pattern), Behaviour::hanging());
    std::stop_source stop;
    std::jthread stopper([&] {
        if (h.session.cloud.awaitRequests(1)) stop.request_stop();
    });
    const auto result = h.run(stop.get_token());
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<platform::HttpError>(result.error()));
    EXPECT_EQ(std::get<platform::HttpError>(result.error()).code, "cancelled");
    EXPECT_EQ(h.session.cloud.requests().size(), 1u);
    EXPECT_TRUE(h.sink.uploads.empty());
}

TEST(UsageUpload, TheFakeServiceRefusesAReportLackingAnAlwaysPresentMember) {
    const Json complete = {{"schema_version", 1}, {"report_id", "r"}, {"child_platform_id", "501"},
                           {"usage_date", "2026-12-13"}, {"generated_at", "t"}, {"targets", Json::array()},
                           {"status", {{"active_targets", Json::array()}, {"warnings", Json::array()},
                                       {"blocked_targets", Json::array()},
                                       {"remaining_time_snapshot", {{"generated_at_utc", "t"},
                                                                    {"subject_platform_id", "501"},
                                                                    {"policy_revision", 3},
                                                                    {"targets", Json::array()}}}}}};
    EXPECT_TRUE(UsageEndpoints::missingMembers(complete).empty());
    const struct {
        std::vector<std::string> path;
        std::string missing;
    } cases[] = {
        {{"report_id"}, "report_id"},
        {{"status", "warnings"}, "status.warnings"},
        {{"status", "remaining_time_snapshot", "policy_revision"}, "status.remaining_time_snapshot.policy_revision"},
    };
    for (const auto& c : cases) {
        Json lacking = complete;
        Json* parent = &lacking;
        for (std::size_t i = 0; i + 1 < c.path.size(); ++i) parent = &(*parent)[c.path[i]];
        parent->erase(c.path.back());
        EXPECT_EQ(UsageEndpoints::missingMembers(lacking), std::vector<std::string>{c.missing});
        (*parent)[c.path.back()] = nullptr;
        EXPECT_EQ(UsageEndpoints::missingMembers(lacking), std::vector<std::string>{c.missing}) << "null";
    }
}

}  // namespace norvale::daemon::usage_upload_cases
