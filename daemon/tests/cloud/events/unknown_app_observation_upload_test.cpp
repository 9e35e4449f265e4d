// The unknown-app observation upload against the fake cloud service on 127.0.0.1: which children
// are sent, the wire form, the per-request limit, and how failures end a run without touching the
// store.
#include "cloud/events/unknown_app_observation_upload.hpp"

#include <gtest/gtest.h>

#include "../device_session_harness.hpp"
#include "observation_endpoints.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using fake_cloud::Behaviour;
using fake_cloud::ObservationEndpoints;
using Json = nlohmann::json;

const contracts::Timestamp kObservationRunAt = contracts::Timestamp{sys_days(year{2026} / 6 / 2)} + hours(7) + milliseconds(250);

contracts::Timestamp seenAt(int minute) { return contracts::Timestamp{sys_days(year{2026} / 6 / 1)} + minutes(minute); }

struct ObservationRecord {
    std::string status;
    std::optional<std::string> subject;
    std::optional<std::int64_t> count, received, upserted, statusCode;
    bool operator==(const ObservationRecord&) const = default;
};

class ObservationSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    void writeRemoteObservationUpload(const Text& status, const OptionalText& subject, OptionalInteger count,
                                      OptionalInteger received, OptionalInteger upserted,
                                      OptionalInteger statusCode) override {
        std::lock_guard lock(mutex);
        records.push_back({status, subject, count, received, upserted, statusCode});
    }
    std::mutex mutex;
    std::vector<ObservationRecord> records;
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

class RefusingRefresher final : public RemoteSyncClient::SessionRefreshing {
public:
    std::optional<RemoteSyncClient::Session> refreshSession(const std::string&, const RemoteSyncClient::Session&,
                                                            std::stop_token) override {
        return std::nullopt;
    }
};

// Binds "1000" only through "child_policy_sets" and "501" through "child_bindings".
const char* const kBothChildrenBundle =
    R"({"child_bindings":[{"user_sid":" 501 "}],"child_policies":[],"child_policy_sets":[{"subject_platform_id":"1000"}]})";

struct ObservationHarness {
    ObservationHarness() {
        session.dependencies.diagnostics = &sink;
        session.dependencies.options.deviceId = "dev 1";
        session.dependencies.options.accessToken = "fixed-token";
        session.cloud.acceptToken("fixed-token");
        bundles.bundle = kBothChildrenBundle;
    }

    std::expected<void, RemoteExchangeError> run(bool withStore = true) {
        UnknownAppObservationUpload upload(session.client(), withStore ? &store : nullptr, &bundles, clock);
        return upload.uploadObservations();
    }
    std::vector<fake_cloud::RecordedRequest> sent() const {
        std::vector<fake_cloud::RecordedRequest> out;
        for (auto& request : session.cloud.requests()) {
            if (request.endpoint.ends_with("/observations")) out.push_back(request);
        }
        return out;
    }

    testing::SessionHarness session;
    ObservationEndpoints endpoint{session.cloud};
    ObservationSink sink;
    MemoryBundleStore bundles;
    UnknownAppCandidateStore store;
    platform::testing::FakeWallClock clock{kObservationRunAt};
};

TEST(UnknownAppObservationUpload, DoesNothingWithoutAStoreOrABoundChild) {
    {
        ObservationHarness h;
        h.session.dependencies.options.enabled = false;
        h.store.record("501", "game", "/g", std::nullopt, seenAt(1));
        EXPECT_TRUE(h.run(false)) << "no store: done even with sync off";
    }
    const struct {
        const char* label;
        std::optional<std::string> bundle;
    } unbound[] = {
        {"no bundle", std::nullopt},
        {"a bundle binding other children", R"({"child_bindings":[{"user_sid":"502"}],"child_policies":[{"user_sid":" "}]})"},
        {"bytes that are no JSON", "not json"},
    };
    for (const auto& c : unbound) {
        ObservationHarness h;
        // Without a session to resolve, reaching the resolution would fail the run.
        h.session.dependencies.options.deviceId.clear();
        h.bundles.bundle = c.bundle;
        h.store.record("501", "game", "/g", std::nullopt, seenAt(1));
        EXPECT_TRUE(h.run()) << c.label;
        EXPECT_TRUE(h.session.cloud.requests().empty()) << c.label;
    }
}

TEST(UnknownAppObservationUpload, FailsBeforeAnyRequestWhenSyncCannotRun) {
    const struct {
        const char* label;
        bool enabled;
        std::string baseUrl;
        bool session;
        RemoteSyncError::Kind kind;
    } cases[] = {
        {"sync off", false, "", true, RemoteSyncError::Kind::disabled},
        {"no base address", true, "", true, RemoteSyncError::Kind::missingBaseUrl},
        {"no session", true, "origin", false, RemoteSyncError::Kind::missingSession},
    };
    for (const auto& c : cases) {
        ObservationHarness h;
        h.session.dependencies.options.enabled = c.enabled;
        h.session.dependencies.options.baseUrl = c.baseUrl == "origin" ? h.session.cloud.origin() : c.baseUrl;
        if (!c.session) h.session.dependencies.options.deviceId.clear();
        h.store.record("501", "game", "/g", std::nullopt, seenAt(1));
        const auto result = h.run();
        ASSERT_FALSE(result) << c.label;
        ASSERT_TRUE(std::holds_alternative<RemoteSyncError>(result.error())) << c.label;
        EXPECT_EQ(std::get<RemoteSyncError>(result.error()).kind, c.kind) << c.label;
        EXPECT_TRUE(h.session.cloud.requests().empty()) << c.label;
    }
}

TEST(UnknownAppObservationUpload, SendsEachBoundChildsNewestCandidatesInTheServicesForm) {
    ObservationHarness h;
    h.store.record("501", "Game Box", "/Apps/Game Box", std::nullopt, seenAt(10));
    h.store.record("501", "game box", "/Apps/Game Box", std::nullopt, seenAt(30));
    h.store.record("501", "Chat", "/opt/chat", std::string("Blocked_Quota_Exhausted"), seenAt(20));
    h.store.record("1000", "tool", "/usr/bin/tool", std::nullopt, seenAt(5));
    h.store.record("502", "unbound", "/u", std::nullopt, seenAt(50));

    ASSERT_TRUE(h.run());

    const auto uploads = h.endpoint.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].deviceId, "dev%201") << "the device id is one percent-encoded segment";
    EXPECT_EQ(uploads[0].body["child_platform_id"], "1000") << "ids in byte order: 1000 before 501";
    EXPECT_EQ(uploads[1].body,
              (Json{{"schema_version", 1},
                    {"child_platform_id", "501"},
                    {"generated_at", "2026-06-02T07:00:00Z"},
                    {"observations",
                     {{{"raw_process_name", "game box"}, {"normalized_path", "/Apps/Game Box"},
                       {"first_observed_at", "2026-06-01T00:10:00Z"}, {"last_observed_at", "2026-06-01T00:30:00Z"},
                       {"seen_count", 2}, {"path_present", true}},
                      {{"raw_process_name", "chat"}, {"normalized_path", "/opt/chat"},
                       {"first_observed_at", "2026-06-01T00:20:00Z"}, {"last_observed_at", "2026-06-01T00:20:00Z"},
                       {"seen_count", 1}, {"path_present", true}, {"blocked", true},
                       {"block_reason", "Blocked_Quota_Exhausted"}}}}}))
        << "no \"blocked\" or \"block_reason\" for an unblocked candidate";
    EXPECT_EQ(uploads[0].body["generated_at"], uploads[1].body["generated_at"]) << "one time per run";
    EXPECT_EQ(h.sink.records, (std::vector<ObservationRecord>{{"uploaded", "1000", 1, 1, 1, std::nullopt},
                                                              {"uploaded", "501", 2, 2, 2, std::nullopt}}));
}

TEST(UnknownAppObservationUpload, SendsAtMostTheLimitOfMostRecentCandidates) {
    const struct {
        std::int64_t limit;
        std::vector<std::string> sent;
    } cases[] = {{0, {"c"}}, {-4, {"c"}}, {2, {"c", "b"}}, {200, {"c", "b", "a"}}};
    for (const auto& c : cases) {
        ObservationHarness h;
        h.session.dependencies.options.maxObservationsPerUpload = c.limit;
        h.store.record("501", "a", "/a", std::nullopt, seenAt(1));
        h.store.record("501", "c", "/c", std::nullopt, seenAt(3));
        h.store.record("501", "b", "/b", std::nullopt, seenAt(2));
        ASSERT_TRUE(h.run()) << c.limit;
        const auto uploads = h.endpoint.uploads();
        ASSERT_EQ(uploads.size(), 1u) << c.limit;
        std::vector<std::string> names;
        for (const auto& item : uploads[0].body["observations"]) names.push_back(item["raw_process_name"]);
        EXPECT_EQ(names, c.sent) << c.limit;
    }
}

TEST(UnknownAppObservationUpload, EndsWithTheLatestFailureAfterTryingEveryChild) {
    const struct {
        const char* label;
        std::vector<std::optional<Behaviour>> answers;  // for "1000", then "501"; none: the endpoint's own
        std::vector<ObservationRecord> records;
        int failedStatus;
        std::string failedText;
    } cases[] = {
        {"first fails, second succeeds", {Behaviour::json(500, "oops"), std::nullopt},
         {{"failed", "1000", std::nullopt, std::nullopt, std::nullopt, 500}, {"uploaded", "501", 1, 1, 1, std::nullopt}},
         500, "observation upload failed for 1000"},
        {"both fail: the second's error", {Behaviour::json(500, ""), Behaviour::json(503, "")},
         {{"failed", "1000", std::nullopt, std::nullopt, std::nullopt, 500},
          {"failed", "501", std::nullopt, std::nullopt, std::nullopt, 503}},
         503, "observation upload failed for 501"},
        {"a 2xx without counts is uploaded with zeros", {Behaviour::json(202, ""), Behaviour::json(200, "[1]")},
         {{"uploaded", "1000", 1, 0, 0, std::nullopt}, {"uploaded", "501", 1, 0, 0, std::nullopt}}, 0, ""},
    };
    for (const auto& c : cases) {
        ObservationHarness h;
        h.store.record("501", "game", "/g", std::nullopt, seenAt(1));
        h.store.record("1000", "tool", "/t", std::nullopt, seenAt(1));
        for (const auto& answer : c.answers) {
            if (answer) h.session.cloud.script("POST", std::string(ObservationEndpoints::pattern), *answer);
        }
        const auto result = h.run();
        EXPECT_EQ(h.sent().size(), 2u) << c.label;
        EXPECT_EQ(h.sink.records, c.records) << c.label;
        if (c.failedStatus == 0) {
            EXPECT_TRUE(result) << c.label;
            continue;
        }
        ASSERT_FALSE(result) << c.label;
        EXPECT_EQ(std::get<RemoteSyncError>(result.error()),
                  RemoteSyncError::httpStatus(c.failedStatus, c.failedText)) << c.label;
    }
}

TEST(UnknownAppObservationUpload, AnIncurableRejectionFailsTheChildWithoutAStatus) {
    ObservationHarness h;
    h.session.dependencies.options.deviceId.clear();
    RefusingRefresher refresher;
    h.session.dependencies.sessionRefresher = &refresher;
    h.session.storeDevice(3600.0 * 24);
    h.session.cloud.revokeToken("access-old");
    h.store.record("501", "game", "/g", std::nullopt, seenAt(1));

    const auto result = h.run();

    ASSERT_FALSE(result);
    const auto& error = std::get<RemoteSyncError>(result.error());
    EXPECT_EQ(error.kind, RemoteSyncError::Kind::httpStatus);
    EXPECT_EQ(error.statusCode, 401);
    EXPECT_EQ(h.sink.records,
              (std::vector<ObservationRecord>{{"failed", "501", std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
}

TEST(UnknownAppObservationUpload, ALaterRunSendsTheSameCandidatesWithTheirNewCounts) {
    ObservationHarness h;
    h.store.record("501", "game", "/g", std::nullopt, seenAt(1));
    ASSERT_TRUE(h.run());
    const auto kept = h.store.pendingForUser("501");
    ASSERT_EQ(kept.size(), 1u) << "an upload removes nothing";

    h.store.record("501", "game", "/g", std::nullopt, seenAt(9));
    h.clock.set(kObservationRunAt + minutes(5));
    ASSERT_TRUE(h.run());

    const auto uploads = h.endpoint.uploads();
    ASSERT_EQ(uploads.size(), 2u);
    const auto& item = uploads[1].body["observations"][0];
    EXPECT_EQ(item["seen_count"], 2);
    EXPECT_EQ(item["first_observed_at"], "2026-06-01T00:01:00Z");
    EXPECT_EQ(item["last_observed_at"], "2026-06-01T00:09:00Z");
    EXPECT_EQ(uploads[1].body["generated_at"], "2026-06-02T07:05:00Z");
}

}  // namespace
}  // namespace norvale::daemon
