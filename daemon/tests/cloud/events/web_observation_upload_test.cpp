// The web observation upload against the fake cloud service on 127.0.0.1: which children are sent,
// the wire form, the per-request limit, the hosts an "off" web monitoring holds back, the records
// of a run, and how failures end a run without touching the store.

#include <gtest/gtest.h>

#include "../../support/quiet_remote_sync_sink.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/events/remote_web_observation_mapper.hpp"
#include "cloud/events/remote_web_observation_upload.hpp"
#include "cloud/sync/web_visit_observation_store.hpp"
#include "../device_session_harness.hpp"
#include "web_observation_endpoints.hpp"

namespace norvale::daemon::web_observation_upload_cases {

using namespace std::chrono;
using fake_cloud::Behaviour;
using fake_cloud::WebObservationEndpoints;
using Json = nlohmann::json;
using Hosts = std::vector<std::string>;

contracts::Timestamp visitAt(int minute) { return contracts::Timestamp{sys_days(year{2026} / 12 / 13)} + minutes(minute); }

// One "remote_web_observation_upload" record.
struct UploadRecord {
    std::string status;
    std::optional<std::string> subject{};
    std::optional<std::string> reason{};
    std::optional<std::int64_t> visitCount{}, received{}, upserted{}, statusCode{};
    std::optional<Hosts> hosts{};
    bool operator==(const UploadRecord&) const = default;
};

struct SummaryRecord {
    std::string status;
    std::int64_t uploaded = 0, failed = 0, visits = 0;
    bool operator==(const SummaryRecord&) const = default;
};

class WebObservationSink final : public testing::QuietRemoteSyncSink {
public:
    void writeRemoteWebObservationUpload(const Text& status, const OptionalText& subject, const OptionalText& reason,
                                         OptionalInteger visitCount, OptionalInteger received,
                                         OptionalInteger upserted, OptionalInteger statusCode,
                                         const std::optional<std::vector<std::string>>& hosts) override {
        std::lock_guard lock(mutex);
        uploads.push_back({status, subject, reason, visitCount, received, upserted, statusCode, hosts});
    }
    void writeRemoteWebObservationUploadSummary(const Text& status, std::int64_t uploaded, std::int64_t failed,
                                                std::int64_t visits) override {
        std::lock_guard lock(mutex);
        summaries.push_back({status, uploaded, failed, visits});
    }
    void writeWebReportWithheld(const WebReportWithheldRecord& record) override {
        std::lock_guard lock(mutex);
        withheld.push_back(record);
    }
    std::mutex mutex;
    std::vector<UploadRecord> uploads;
    std::vector<SummaryRecord> summaries;
    std::vector<WebReportWithheldRecord> withheld;
};

class MemoryBundleStore final : public RawPolicyBundleStore {
public:
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override { return bundle; }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bytes) override {
        bundle = std::string(bytes);
        return {};
    }
    std::optional<std::string> bundle;
};

// Binds "1000" through "child_policy_sets" and "501" through "child_bindings".
const char* const kTwoChildrenBundle =
    R"({"child_bindings":[{"user_sid":" 501 "}],"child_policies":[],"child_policy_sets":[{"subject_platform_id":"1000"}]})";

struct WebObservationHarness {
    WebObservationHarness() {
        session.dependencies.diagnostics = &sink;
        session.dependencies.options.deviceId = "dev 1";
        session.dependencies.options.accessToken = "fixed-token";
        session.cloud.acceptToken("fixed-token");
        bundles.bundle = kTwoChildrenBundle;
    }

    std::expected<void, RemoteExchangeError> run() {
        return RemoteWebObservationUpload(session.client(), visits, &bundles).uploadWebObservations();
    }
    std::size_t requestCount() const {
        std::size_t count = 0;
        for (auto& request : session.cloud.requests()) count += request.endpoint.ends_with("/web-observations");
        return count;
    }

    testing::SessionHarness session;
    WebObservationEndpoints endpoint{session.cloud};
    WebObservationSink sink;
    MemoryBundleStore bundles;
    WebVisitObservationStore store;
    WebVisitObservationStore* visits = &store;  // none: nothing is sent
};

RemoteSyncError::Kind kindOf(const RemoteExchangeError& error) {
    return std::holds_alternative<RemoteSyncError>(error) ? std::get<RemoteSyncError>(error).kind
                                                           : RemoteSyncError::Kind::decodeFailed;
}

TEST(WebObservationUpload, WithoutAStoreNothingHappensEvenWithSyncOff) {
    WebObservationHarness h;
    h.session.dependencies.options.enabled = false;
    h.visits = nullptr;
    h.store.recordVisit("501", "a.com", "", false, visitAt(1));
    EXPECT_TRUE(h.run());
    EXPECT_TRUE(h.session.cloud.requests().empty());
    EXPECT_TRUE(h.sink.uploads.empty());
}

TEST(WebObservationUpload, FailsBeforeAnyRequestOrRecordWhenSyncCannotRun) {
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
        WebObservationHarness h;
        h.session.dependencies.options.enabled = c.enabled;
        if (!c.baseUrl) h.session.dependencies.options.baseUrl.clear();
        if (!c.session) h.session.dependencies.options.deviceId.clear();
        h.store.recordVisit("501", "a.com", "", false, visitAt(1));
        const auto result = h.run();
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(kindOf(result.error()), c.kind) << c.label;
        EXPECT_TRUE(h.session.cloud.requests().empty()) << c.label;
        EXPECT_TRUE(h.sink.uploads.empty() && h.sink.summaries.empty()) << c.label;
    }
}

TEST(WebObservationUpload, WithoutABoundChildOneSkippedRecordAndNoSummary) {
    const struct {
        const char* label;
        std::optional<std::string> bundle;
    } cases[] = {
        {"no bundle", std::nullopt},
        {"a bundle binding other children", R"({"child_bindings":[{"user_sid":"502"}],"child_policies":[{"user_sid":" "}]})"},
        {"bytes that are no JSON", "not json"},
    };
    for (const auto& c : cases) {
        WebObservationHarness h;
        h.bundles.bundle = c.bundle;
        h.store.recordVisit("501", "a.com", "", false, visitAt(1));
        EXPECT_TRUE(h.run()) << c.label;
        EXPECT_EQ(h.requestCount(), 0u) << c.label;
        EXPECT_EQ(h.sink.uploads, (std::vector<UploadRecord>{{.status = "skipped", .reason = "no_subjects"}})) << c.label;
        EXPECT_TRUE(h.sink.summaries.empty()) << c.label;
    }
    // The session is resolved first: without one the run fails even with nothing to send.
    WebObservationHarness h;
    h.bundles.bundle.reset();
    h.session.dependencies.options.deviceId.clear();
    const auto result = h.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(kindOf(result.error()), RemoteSyncError::Kind::missingSession);
}

TEST(WebObservationUpload, SendsEachBoundChildsNewestHostsInTheServicesForm) {
    WebObservationHarness h;
    h.session.advance(milliseconds(750));  // the run's time is written in whole seconds
    h.store.recordVisit("501", "www.Example.com", "example.com", false, visitAt(10));
    h.store.recordVisit("501", "www.example.com", "", false, visitAt(30));
    h.store.recordVisit("501", "ads.net", "ADS.net", true, visitAt(20));
    h.store.recordVisit("1000", "kids.org", "", false, visitAt(5));
    h.store.recordVisit("502", "unbound.com", "", false, visitAt(50));

    ASSERT_TRUE(h.run());

    const auto uploads = h.endpoint.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].deviceId, "dev%201") << "the device id is one percent-encoded segment";
    EXPECT_EQ(uploads[0].body["child_platform_id"], "1000") << "ids in order: 1000 before 501";
    EXPECT_EQ(uploads[1].body,
              (Json{{"schema_version", 1},
                    {"child_platform_id", "501"},
                    {"generated_at", "2026-12-14T10:00:00Z"},
                    {"visits",
                     {{{"host", "www.example.com"}, {"registrable_domain", "www.example.com"},
                       {"first_observed_at", "2026-12-13T00:10:00Z"}, {"last_observed_at", "2026-12-13T00:30:00Z"},
                       {"visit_count", 2}},
                      {{"host", "ads.net"}, {"registrable_domain", "ads.net"},
                       {"first_observed_at", "2026-12-13T00:20:00Z"}, {"last_observed_at", "2026-12-13T00:20:00Z"},
                       {"visit_count", 1}, {"blocked", true}}}}}))
        << "no \"blocked\" for a host never blocked";
    EXPECT_EQ(uploads[0].body["generated_at"], uploads[1].body["generated_at"]) << "one time per run";
    EXPECT_EQ(h.sink.uploads,
              (std::vector<UploadRecord>{
                  {.status = "uploaded", .subject = "1000", .visitCount = 1, .received = 1, .upserted = 1,
                   .hosts = Hosts{"kids.org"}},
                  {.status = "uploaded", .subject = "501", .visitCount = 2, .received = 2, .upserted = 2,
                   .hosts = Hosts{"www.example.com", "ads.net"}}}));
    EXPECT_EQ(h.sink.summaries, (std::vector<SummaryRecord>{{"completed", 2, 0, 3}}));
    EXPECT_TRUE(h.sink.withheld.empty());
}

TEST(WebObservationUpload, SendsAtMostTheLimitOfMostRecentlySeenHosts) {
    const struct {
        std::int64_t limit;
        Hosts sent;
    } cases[] = {{0, {"c.com"}}, {-4, {"c.com"}}, {2, {"c.com", "b.com"}}, {200, {"c.com", "b.com", "a.com"}}};
    for (const auto& c : cases) {
        WebObservationHarness h;
        h.session.dependencies.options.maxObservationsPerUpload = c.limit;
        h.store.recordVisit("501", "a.com", "", false, visitAt(1));
        h.store.recordVisit("501", "c.com", "", false, visitAt(3));
        h.store.recordVisit("501", "b.com", "", false, visitAt(2));
        ASSERT_TRUE(h.run()) << c.limit;
        EXPECT_EQ(h.endpoint.hostsOf("501"), c.sent) << c.limit;
    }

    WebObservationHarness h;  // the default limit of 200 with 300 hosts
    for (int i = 0; i < 300; ++i) h.store.recordVisit("501", "h" + std::to_string(i) + ".com", "", false, visitAt(i));
    ASSERT_TRUE(h.run());
    const Hosts sent = h.endpoint.hostsOf("501");
    ASSERT_EQ(sent.size(), 200u);
    EXPECT_EQ(sent.front(), "h299.com");
    EXPECT_EQ(sent.back(), "h100.com");
}

TEST(WebObservationUpload, AnOffChildSendsOnlyAllowedHostsAndAChildWithNoneLeftIsNotCounted) {
    WebObservationHarness h;
    // 501 allows one domain and its subdomains; 1000 allows nothing; both have web monitoring off.
    h.bundles.bundle = R"({"child_policies":[
        {"user_sid":"501","web_monitoring":" Off ","policies":[{"matchers":[{"type":"domain_suffix","value":"school.edu"}]}]},
        {"user_sid":"1000","web_monitoring":"off"}]})";
    h.store.recordVisit("501", "www.school.edu", "school.edu", false, visitAt(3));
    h.store.recordVisit("501", "games.com", "", true, visitAt(2));
    h.store.recordVisit("501", "notschool.edu", "", false, visitAt(1));
    h.store.recordVisit("1000", "games.com", "", false, visitAt(1));

    ASSERT_TRUE(h.run());

    EXPECT_TRUE(h.endpoint.hostsOf("1000").empty());
    EXPECT_EQ(h.endpoint.hostsOf("501"), Hosts{"www.school.edu"});
    EXPECT_EQ(h.requestCount(), 1u);
    ASSERT_EQ(h.sink.withheld.size(), 2u);
    const char* const subjects[] = {"1000", "501"};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& record = h.sink.withheld[i];
        EXPECT_EQ(record.subjectPlatformId, subjects[i]);
        EXPECT_EQ(record.channel, "web_observations");
        EXPECT_EQ(record.reason, "web_monitoring_off");
        EXPECT_EQ(record.reportId, std::nullopt) << "no report id outside the usage upload";
    }
    EXPECT_EQ(h.sink.withheld[0].hosts, Hosts{"games.com"});
    EXPECT_EQ(h.sink.withheld[1].hosts, (Hosts{"games.com", "notschool.edu"}));
    EXPECT_EQ(h.sink.uploads, (std::vector<UploadRecord>{{.status = "uploaded", .subject = "501", .visitCount = 1,
                                                          .received = 1, .upserted = 1, .hosts = Hosts{"www.school.edu"}}}));
    EXPECT_EQ(h.sink.summaries, (std::vector<SummaryRecord>{{"completed", 1, 0, 1}}))
        << "the child with nothing left counts neither way";
}

TEST(WebObservationUpload, EndsWithTheLatestFailureAfterTryingEveryChild) {
    const struct {
        const char* label;
        std::vector<std::optional<Behaviour>> answers;  // for "1000", then "501"; none: the endpoint's own
        std::vector<UploadRecord> records;
        SummaryRecord summary;
        int failedStatus;  // 0: the run succeeds
        std::string failedText;
    } cases[] = {
        {"first fails, second succeeds",
         {Behaviour::json(500, "oops"), std::nullopt},
         {{.status = "failed", .subject = "1000", .statusCode = 500},
          {.status = "uploaded", .subject = "501", .visitCount = 1, .received = 1, .upserted = 1, .hosts = Hosts{"b.com"}}},
         {"partial_failure", 1, 1, 1},
         500,
         "web observation upload failed for 1000"},
        {"both fail: the second's error, and still a partial failure",
         {Behaviour::json(500, ""), Behaviour::json(403, "")},
         {{.status = "failed", .subject = "1000", .statusCode = 500},
          {.status = "failed", .subject = "501", .statusCode = 403}},
         {"partial_failure", 0, 2, 0},
         403,
         "web observation upload failed for 501"},
        {"a 2xx without counts is uploaded with zeros",
         {Behaviour::json(202, ""), Behaviour::json(200, "not json")},
         {{.status = "uploaded", .subject = "1000", .visitCount = 1, .received = 0, .upserted = 0, .hosts = Hosts{"a.com"}},
          {.status = "uploaded", .subject = "501", .visitCount = 1, .received = 0, .upserted = 0, .hosts = Hosts{"b.com"}}},
         {"completed", 2, 0, 2},
         0,
         ""},
    };
    for (const auto& c : cases) {
        WebObservationHarness h;
        h.store.recordVisit("1000", "a.com", "", false, visitAt(1));
        h.store.recordVisit("501", "b.com", "", false, visitAt(1));
        for (const auto& answer : c.answers) {
            if (answer) h.session.cloud.script("POST", std::string(WebObservationEndpoints::pattern), *answer);
        }
        const auto result = h.run();
        EXPECT_EQ(h.requestCount(), 2u) << c.label;
        EXPECT_EQ(h.sink.uploads, c.records) << c.label;
        EXPECT_EQ(h.sink.summaries, std::vector<SummaryRecord>{c.summary}) << c.label;
        if (c.failedStatus == 0) {
            EXPECT_TRUE(result) << c.label;
            continue;
        }
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(std::get<RemoteSyncError>(result.error()), RemoteSyncError::httpStatus(c.failedStatus, c.failedText))
            << c.label;
    }
}

TEST(WebObservationUpload, AFailedSendFailsTheChildWithoutAStatus) {
    WebObservationHarness h;
    h.store.recordVisit("501", "b.com", "", false, visitAt(1));
    h.session.cloud.script("POST", std::string(WebObservationEndpoints::pattern), Behaviour::dropping());

    const auto result = h.run();

    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<platform::HttpError>(result.error())) << "the transport's error, unchanged";
    EXPECT_EQ(h.sink.uploads, (std::vector<UploadRecord>{{.status = "failed", .subject = "501"}}));
    EXPECT_EQ(h.sink.summaries, (std::vector<SummaryRecord>{{"partial_failure", 0, 1, 0}}));
}

TEST(WebObservationUpload, ALaterRunSendsTheSameHostsWithTheirNewCounts) {
    WebObservationHarness h;
    h.store.recordVisit("501", "b.com", "", false, visitAt(1));
    ASSERT_TRUE(h.run());
    ASSERT_EQ(h.store.pendingForUser("501").size(), 1u) << "an upload removes nothing";

    h.store.recordVisit("501", "b.com", "", true, visitAt(9));
    h.session.advance(minutes(5));
    ASSERT_TRUE(h.run());

    const auto uploads = h.endpoint.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].body["generated_at"], "2026-12-14T10:05:00Z");
    EXPECT_EQ(uploads[1].body["visits"],
              (Json{{{"host", "b.com"}, {"registrable_domain", "b.com"}, {"first_observed_at", "2026-12-13T00:01:00Z"},
                     {"last_observed_at", "2026-12-13T00:09:00Z"}, {"visit_count", 2}, {"blocked", true}}}));
}

}  // namespace norvale::daemon::web_observation_upload_cases
