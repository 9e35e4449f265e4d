// The sync check and the policy refresh against the fake cloud service on 127.0.0.1, with the real
// policy engine behind its host: the exact requests and records, what a changed policy reaches
// (engine, cached bundle, watched accounts, request decisions, picks), and that every failure
// leaves all of them as they were.

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../policy_host/policy_host_test_support.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"
#include "cloud/sync/policy_refresh_followers.hpp"
#include "cloud/sync/remote_policy_sync.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/events/remote_request_decisions.hpp"
#include "../device_session_harness.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "policy_endpoints.hpp"
#include "policy_host/policy_core_host.hpp"
#include "policy_host/policy_core_library.hpp"

namespace norvale::daemon {
namespace policy_refresh_cases {

using namespace std::chrono;
using fake_cloud::Behaviour;
using fake_cloud::PolicyEndpoints;
using Json = nlohmann::json;

const std::string kDevice = "dev-7c41e2b9";
// The session clock of the harness, as the refresh writes it.
const char* const kHarnessNowText = "2026-12-14T10:00:00Z";

// The policy library's own sample bundle, as the service would hand it out (its top-level
// bookkeeping left to the answer).
Json serviceBundle() {
    std::ifstream in(NORVALE_TEST_DATA_DIR "/../../../policy/tests/data/bundles/compiled_bundle.json");
    std::stringstream text;
    text << in.rdbuf();
    Json bundle = Json::parse(text.str());
    for (const char* key : {"schema_version", "type", "device_id", "policy_revision", "policy_hash", "policy_updated_at"}) {
        bundle.erase(key);
    }
    bundle["child_bindings"] = Json::array({{{"child_id", "child-mia"}, {"user_sid", " 1001 "}}});
    return bundle;
}

std::string optionalText(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "-"; }
std::string optionalText(const std::optional<bool>& value) { return value ? (*value ? "true" : "false") : "-"; }

class PolicyRecordSink final : public testing::QuietRemoteSyncSink {
public:
    // "status|statusCode|policyRevision|known|changed|pending"
    void writeRemoteSyncCheck(const Text& status, OptionalInteger statusCode, OptionalInteger policyRevision,
                              OptionalInteger known, OptionalFlag changed, OptionalFlag pending) override {
        std::lock_guard lock(mutex);
        checks.push_back(status + "|" + optionalText(statusCode) + "|" + optionalText(policyRevision) + "|" +
                         optionalText(known) + "|" + optionalText(changed) + "|" + optionalText(pending));
    }
    // "status|known|policyRevision|statusCode"
    void writeRemotePolicyRefresh(const Text& status, OptionalInteger known, OptionalInteger policyRevision,
                                  OptionalInteger statusCode) override {
        std::lock_guard lock(mutex);
        refreshes.push_back(status + "|" + optionalText(known) + "|" + optionalText(policyRevision) + "|" +
                            optionalText(statusCode));
    }
    std::mutex mutex;
    std::vector<std::string> checks;
    std::vector<std::string> refreshes;
};

class MemoryBundleStore final : public RawPolicyBundleStore {
public:
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override {
        if (failLoad) return std::unexpected(platform::FileError{});
        return bundle;
    }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bytes) override {
        ++saves;
        if (failSave) return std::unexpected(platform::FileError{});
        bundle = std::string(bytes);
        return {};
    }
    std::optional<std::string> bundle;
    bool failLoad = false;
    bool failSave = false;
    int saves = 0;
};

struct Reconciled {
    std::optional<Json> childBindings;
    std::optional<std::string> bundleDeviceId;
    std::string expectedDeviceId;
    std::optional<std::int64_t> policyRevision;
    std::optional<std::string> policyHash;
    std::string trigger;
};

class RecordingReconciler final : public WatchedAccountReconciling {
public:
    void reconcile(const WatchedAccountReconcileRequest& request) override {
        calls.push_back({request.childBindings ? std::optional(*request.childBindings) : std::nullopt,
                         request.bundleDeviceId, request.expectedDeviceId, request.policyRevision, request.policyHash,
                         request.trigger});
    }
    std::vector<Reconciled> calls;
};

// "levels:<device_id>", "picks:<bindings or ->" and "cached", in order.
class RecordingPicks final : public WebMonitoringPickSending {
public:
    void saveServerLevels(const Json& bundle) override { calls.push_back("levels:" + bundle.value("device_id", "-")); }
    void sendPendingPicks(const Json* childBindings, const std::string&, RemoteSyncClient::Session&) override {
        calls.push_back("picks:" + (childBindings ? childBindings->dump() : std::string("-")));
    }
    void sendPendingPicksForCachedBundle(const std::string&, RemoteSyncClient::Session&) override {
        calls.push_back("cached");
    }
    std::vector<std::string> calls;
};

struct Delivery {
    std::vector<RemoteRequestDecision> decisions;
    std::optional<contracts::Timestamp> seenThrough;
    std::vector<RemoteChildBinding> bindings;
    contracts::Timestamp now;
};

class RecordingDecisions final : public RemoteRequestDecisionSink {
public:
    RemoteRequestDecisionDelivery deliver(const std::vector<RemoteRequestDecision>& decisions,
                                          std::optional<contracts::Timestamp> seenThrough,
                                          const std::vector<RemoteChildBinding>& bindings,
                                          contracts::Timestamp now) override {
        calls.push_back({decisions, seenThrough, bindings, now});
        return {.delivered = static_cast<std::int64_t>(decisions.size()), .alreadySeen = 0};
    }
    std::vector<Delivery> calls;
};

const Json kApproved = {{"request_id", "req-1"},      {"child_id", "child-mia"},     {"status", "approved"},
                        {"decided_at", "2026-12-14T09:00:00Z"}, {"requested_minutes", 15}, {"tracking_key", "app:game"}};

struct PolicyHarness {
    PolicyHarness() {
        auto& d = session.dependencies;
        d.diagnostics = &sink;
        d.options.deviceId = kDevice;
        d.options.accessToken = "fixed-token";
        session.cloud.acceptToken("fixed-token");
        d.policyCoreHost = host.get();
        endpoints.setPolicy({.revision = 1900,
                             .bundle = serviceBundle(),
                             .hash = "sha256:1900",
                             .updatedAt = "2026-12-14T08:00:00.500Z",
                             .requestDecisions = Json::array({kApproved})});
    }

    RemoteSyncClient& client() { return session.client(); }
    // The policy sync over the client, built on first use from `policy` as the test left it.
    RemotePolicySync& sync() {
        if (!builtSync) builtSync = std::make_unique<RemotePolicySync>(client(), policy);
        return *builtSync;
    }
    std::int64_t engineRevision() {
        const auto snapshot = host->exportSnapshot();
        return snapshot ? RemoteSyncClient::policyRevisionOf(*snapshot) : 0;
    }
    // The engine on revision 42 and the same bundle cached, as after an earlier refresh.
    void holdRevision42(std::optional<std::string> updatedAt = "2026-12-13T08:00:00Z") {
        Json bundle = serviceBundle();
        bundle["schema_version"] = 1;
        bundle["type"] = "policy_bundle";
        bundle["device_id"] = kDevice;
        bundle["policy_revision"] = 42;
        bundle["policy_hash"] = "sha256:42";
        // The engine refuses a stamp it cannot read; the cache may still hold one.
        if (updatedAt && contracts::parseInternetDateTime(*updatedAt)) bundle["policy_updated_at"] = *updatedAt;
        const auto installed = host->replacePolicyBundle(bundle.dump());
        ASSERT_TRUE(installed.has_value()) << installed.error().description();
        if (updatedAt) bundle["policy_updated_at"] = *updatedAt;
        store.bundle = bundle.dump();
    }
    Json cached() const { return store.bundle ? Json::parse(*store.bundle) : Json(); }
    std::vector<fake_cloud::RecordedRequest> sentTo(std::string_view suffix) const {
        std::vector<fake_cloud::RecordedRequest> out;
        for (auto& request : session.cloud.requests()) {
            if (request.endpoint.ends_with(suffix)) out.push_back(request);
        }
        return out;
    }

    testing::SessionHarness session;
    PolicyEndpoints endpoints{session.cloud};
    PolicyRecordSink sink;
    MemoryBundleStore store;
    RecordingReconciler reconciler;
    RecordingPicks picks;
    RecordingDecisions decisions;
    LinkedPolicyCoreLibrary library;
    testing::FakeLocalTimeOffset engineOffset;
    testing::CountingUuids uuids;
    platform::testing::FakeWallClock engineClock{contracts::Timestamp{sys_days(2026y / December / 14)} + hours(10)};
    std::unique_ptr<PolicyCoreHost> host = std::make_unique<PolicyCoreHost>(
        PolicyCoreHost::Configuration{.deviceId = kDevice, .dayResetTimeLocal = "04:30"},
        PolicyCoreHost::Platform{.library = library,
                                 .localTimeOffset = engineOffset,
                                 .wallClock = engineClock,
                                 .newUuid = [this] { return uuids(); }});
    RemoteRequestDecisionFollower decisionFollower{&decisions};
    RemotePolicySync::Dependencies policy{.policyStore = &store,
                                          .requestDecisions = &decisionFollower,
                                          .watchedAccountReconciler = &reconciler,
                                          .webMonitoringPicks = &picks};
    std::unique_ptr<RemotePolicySync> builtSync;
};

std::string errorText(const RemoteExchangeError& error) { return message(error); }

// ---------------------------------------------------------------------------------------------
// The requests

TEST(SyncCheckAndPolicyRequests, CarryTheEncodedDeviceAndTheDayBasis) {
    const struct {
        const char* deviceId;
        bool engineHoldsAPolicy;
        const char* dayReset;
        std::int64_t offsetSeconds;
        const char* checkTarget;
        const char* policyTarget;
    } cases[] = {
        {"dev-7c41e2b9", true, "04:00", -5 * 3600, "v1/devices/dev-7c41e2b9/sync-check?known_policy_revision=42&utc_offset_minutes=-300&day_reset_seconds=14400",
         "v1/devices/dev-7c41e2b9/policy?known_revision=42&utc_offset_minutes=-300&day_reset_seconds=14400"},
        {"dev 1?#/x", false, "8:05", 5 * 3600 + 1800 + 59, "v1/devices/dev%201%3F%23%2Fx/sync-check?known_policy_revision=0&utc_offset_minutes=330&day_reset_seconds=29100",
         "v1/devices/dev%201%3F%23%2Fx/policy?known_revision=0&utc_offset_minutes=330&day_reset_seconds=29100"},
        {"D", false, "06:00:00", -(9 * 3600 + 1800), "v1/devices/D/sync-check?known_policy_revision=0&utc_offset_minutes=-570&day_reset_seconds=21600",
         "v1/devices/D/policy?known_revision=0&utc_offset_minutes=-570&day_reset_seconds=21600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        PolicyHarness h;
        testing::FixedOffset offset{c.offsetSeconds};
        h.session.dependencies.localTimeOffset = &offset;
        h.session.dependencies.options.deviceId = c.deviceId;
        h.session.dependencies.dayResetTimeLocal = c.dayReset;
        if (c.engineHoldsAPolicy) h.holdRevision42();
        // An answer that changes nothing keeps the two requests apart from what they set off.
        h.endpoints.editPolicyAnswer([](Json& answer) { answer["policy_changed"] = false; });
        ASSERT_TRUE(h.sync().checkSync());
        ASSERT_TRUE(h.sync().refreshPolicyBundle());
        const auto requests = h.session.cloud.requests();
        ASSERT_EQ(requests.size(), 2U);
        EXPECT_TRUE(requests[0].target.ends_with(std::string("/") + c.checkTarget)) << requests[0].target;
        EXPECT_TRUE(requests[1].target.ends_with(std::string("/") + c.policyTarget)) << requests[1].target;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[0].body, "");
    }
}

// Enrollment, the sync check and the policy request tell the service one day reset: the one the
// engine keeps.
TEST(SyncCheckAndPolicyRequests, TellTheDayResetThatEnrollmentTells) {
    const struct {
        const char* dayReset;
        std::int64_t seconds;
    } cases[] = {{"06:00:00", 21600}, {"04:30", 16200}, {"8:5", 0}, {"24:75", 0}, {"not a time", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dayReset);
        PolicyHarness h;
        // No session yet: the check enrolls first.
        h.session.dependencies.options.deviceId.clear();
        h.session.dependencies.options.accessToken.clear();
        h.session.auth.acceptEnrollmentCode("CODE-1");
        h.session.dependencies.dayResetTimeLocal = c.dayReset;
        h.endpoints.editPolicyAnswer([](Json& answer) { answer["policy_changed"] = false; });
        ASSERT_TRUE(h.sync().checkSync());
        ASSERT_TRUE(h.sync().refreshPolicyBundle());

        const auto enrollments = h.sentTo("device-auth/enroll");
        ASSERT_EQ(enrollments.size(), 1U);
        EXPECT_EQ(Json::parse(enrollments[0].body).value("day_reset_seconds", std::int64_t{-1}), c.seconds);
        const std::string query = "&day_reset_seconds=" + std::to_string(c.seconds);
        for (const char* request : {"/sync-check", "/policy"}) {
            const auto sent = h.sentTo(request);
            ASSERT_EQ(sent.size(), 1U) << request;
            EXPECT_TRUE(sent[0].target.ends_with(query)) << sent[0].target;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The sync check

TEST(SyncCheck, RecordsEachOutcome) {
    const struct {
        const char* label;
        std::optional<Behaviour> scripted;           // none: the endpoint's own answer
        std::function<void(Json&)> edit;
        bool refusedRefresh;                         // a 401 that no refresh cures
        const char* record;
        const char* error;                           // empty: success
    } cases[] = {
        {"answered", std::nullopt, nullptr, false, "ok|-|1900|42|true|false", ""},
        {"no commands_pending", std::nullopt, [](Json& a) { a.erase("commands_pending"); }, false,
         "failed|200|-|-|-|-", "Remote sync decode failed: "},
        {"policy_changed a text", std::nullopt, [](Json& a) { a["policy_changed"] = "false"; }, false,
         "failed|200|-|-|-|-", "Remote sync decode failed: "},
        {"an array", Behaviour::json(200, "[]"), nullptr, false, "failed|200|-|-|-|-", "Remote sync decode failed: "},
        {"not JSON", Behaviour::json(200, "<html>"), nullptr, false, "failed|200|-|-|-|-", "Remote sync decode failed: "},
        {"refused", Behaviour::json(503, "busy"), nullptr, false, "failed|503|-|-|-|-", "Remote sync HTTP 503: busy"},
        {"refresh cannot cure a 401", Behaviour::json(401, "expired"), nullptr, true, "failed|401|-|-|-|-",
         "Remote sync HTTP 401: access token rejected and refresh failed"},
        {"connection dropped", Behaviour::dropping(), nullptr, false, "failed|-|-|-|-|-", "*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.holdRevision42();
        const std::string cachedBefore = *h.store.bundle;
        struct NoRefresh final : RemoteSyncClient::SessionRefreshing {
            std::optional<RemoteSyncClient::Session> refreshSession(const std::string&, const RemoteSyncClient::Session&,
                                                                    std::stop_token) override {
                return std::nullopt;
            }
        } noRefresh;
        if (c.refusedRefresh) {
            h.session.dependencies.options.accessToken.clear();
            h.session.dependencies.options.deviceId.clear();
            h.session.dependencies.sessionRefresher = &noRefresh;
            h.session.storeDevice(3600.0 * 24);
        }
        const std::string checkPath = "v1/devices/" + std::string(c.refusedRefresh ? "dev-1" : kDevice) + "/sync-check";
        if (c.scripted) h.session.cloud.script("GET", checkPath, *c.scripted);
        if (c.edit) h.endpoints.editSyncCheckAnswer(c.edit);

        const auto result = h.sync().checkSync();
        EXPECT_EQ(h.sink.checks, std::vector<std::string>{c.record});
        if (std::string(c.error).empty()) {
            ASSERT_TRUE(result) << errorText(result.error());
            EXPECT_EQ(*result, (RemoteSyncCheckResponse{.deviceId = kDevice, .policyRevision = 1900,
                                                        .policyChanged = true, .commandsPending = false}));
            continue;
        }
        ASSERT_FALSE(result);
        if (std::string(c.error) != "*") EXPECT_TRUE(errorText(result.error()).starts_with(c.error)) << errorText(result.error());
        else EXPECT_TRUE(std::holds_alternative<platform::HttpError>(result.error()));
        EXPECT_EQ(*h.store.bundle, cachedBefore);
        EXPECT_TRUE(h.picks.calls.empty());
        EXPECT_EQ(h.engineRevision(), 42);
    }
}

TEST(SyncCheck, FailsBeforeSendingWhenSyncCannotRun) {
    const struct {
        const char* label;
        bool enabled;
        bool baseUrl;
        bool session;
        const char* error;
    } cases[] = {
        {"sync off", false, true, true, "Remote sync is disabled."},
        {"no base address", true, false, true, "Remote sync base URL is not configured."},
        {"no session and no way to enroll", true, true, false, "No remote device session is available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.session.dependencies.options.enabled = c.enabled;
        if (!c.baseUrl) h.session.dependencies.options.baseUrl.clear();
        if (!c.session) {
            h.session.dependencies.options.deviceId.clear();
            h.session.dependencies.options.enrollmentCode.clear();
            h.session.dependencies.options.enrollmentAccountEmail.clear();
        }
        const auto check = h.sync().checkSync();
        ASSERT_FALSE(check);
        EXPECT_EQ(errorText(check.error()), c.error);
        const auto refresh = h.sync().refreshPolicyBundle();
        ASSERT_FALSE(refresh);
        EXPECT_EQ(errorText(refresh.error()), c.error);
        EXPECT_TRUE(h.sink.checks.empty());
        EXPECT_TRUE(h.sink.refreshes.empty());
        EXPECT_TRUE(h.sentTo("/sync-check").empty());
        EXPECT_TRUE(h.sentTo("/policy").empty());
    }
}

TEST(SyncCheck, AnUnchangedPolicyGetsItsHousekeepingAndAChangedOneWaitsForTheRefresh) {
    const struct {
        const char* label;
        bool changed;
        bool commandsPending;
    } cases[] = {
        {"unchanged", false, false},
        {"unchanged, commands pending", false, true},
        {"changed", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.holdRevision42(std::nullopt);
        auto policy = h.endpoints.policy();
        policy.revision = c.changed ? 43 : 42;
        policy.commandsPending = c.commandsPending;
        h.endpoints.setPolicy(policy);

        const auto result = h.sync().checkSync();
        ASSERT_TRUE(result) << errorText(result.error());
        EXPECT_EQ(result->commandsPending, c.commandsPending);
        if (c.changed) {
            EXPECT_FALSE(h.cached().contains("policy_updated_at"));
            EXPECT_TRUE(h.picks.calls.empty());
        } else {
            EXPECT_EQ(h.cached().at("policy_updated_at"), kHarnessNowText);
            EXPECT_EQ(h.picks.calls, std::vector<std::string>{"cached"});
        }
        EXPECT_EQ(h.engineRevision(), 42);
    }
}

// ---------------------------------------------------------------------------------------------
// The policy refresh

TEST(PolicyRefresh, InstallsCachesAndHandsTheChangedPolicyOn) {
    PolicyHarness h;
    h.holdRevision42("2026-12-14T08:30:00Z");
    const auto result = h.sync().refreshPolicyBundle();
    ASSERT_TRUE(result) << errorText(result.error());

    EXPECT_EQ(h.engineRevision(), 1900);
    const Json cached = h.cached();
    EXPECT_EQ(cached.at("schema_version"), 1);
    EXPECT_EQ(cached.at("type"), "policy_bundle");
    EXPECT_EQ(cached.at("device_id"), kDevice);
    EXPECT_EQ(cached.at("policy_revision"), 1900);
    EXPECT_EQ(cached.at("policy_hash"), "sha256:1900");
    EXPECT_EQ(cached.at("policy_updated_at"), "2026-12-14T08:00:00.500Z");
    EXPECT_EQ(cached.at("child_policy_sets"), serviceBundle().at("child_policy_sets"));

    ASSERT_EQ(h.reconciler.calls.size(), 1U);
    const Reconciled& reconciled = h.reconciler.calls[0];
    EXPECT_EQ(reconciled.childBindings, serviceBundle().at("child_bindings"));
    EXPECT_EQ(reconciled.bundleDeviceId, kDevice);
    EXPECT_EQ(reconciled.expectedDeviceId, kDevice);
    EXPECT_EQ(reconciled.policyRevision, 1900);
    EXPECT_EQ(reconciled.policyHash, "sha256:1900");
    EXPECT_EQ(reconciled.trigger, "remote_policy_refresh");

    // Judged against the bundle held before this answer, at the client's clock.
    ASSERT_EQ(h.decisions.calls.size(), 1U);
    const Delivery& delivery = h.decisions.calls[0];
    ASSERT_EQ(delivery.decisions.size(), 1U);
    EXPECT_EQ(delivery.decisions[0].requestId, "req-1");
    EXPECT_EQ(delivery.seenThrough, contracts::parseInternetDateTime("2026-12-14T08:30:00Z"));
    EXPECT_EQ(delivery.bindings, (std::vector<RemoteChildBinding>{{.childId = "child-mia", .subjectPlatformId = "1001"}}));
    EXPECT_EQ(delivery.now, contracts::parseInternetDateTime(kHarnessNowText));

    EXPECT_EQ(h.sink.refreshes, std::vector<std::string>{"updated|42|1900|200"});
    EXPECT_EQ(h.picks.calls, (std::vector<std::string>{"levels:" + kDevice, "picks:" + serviceBundle().at("child_bindings").dump()}));
    ASSERT_EQ(h.endpoints.queries().size(), 1U);
    EXPECT_EQ(h.endpoints.queries()[0].values.at("known_revision"), "42");

    // The policy loader watching the cached file installs the very same bytes again: nothing moves.
    const auto before = h.host->exportSnapshot();
    ASSERT_TRUE(before.has_value());
    ASSERT_TRUE(h.host->replacePolicyBundle(*h.store.bundle).has_value());
    const auto after = h.host->exportSnapshot();
    ASSERT_TRUE(after.has_value());
    // Only the time of the export itself may differ.
    Json beforeState = Json::parse(*before);
    Json afterState = Json::parse(*after);
    beforeState.erase("exported_at_utc");
    afterState.erase("exported_at_utc");
    EXPECT_EQ(afterState, beforeState) << Json::diff(beforeState, afterState).dump();
}

// Each answer is the fake's full answer edited; the engine holds revision 42 and a cached bundle
// stamped 2026-12-13T08:00:00Z unless the case says otherwise.
TEST(PolicyRefresh, EdgesOfTheAnswer) {
    enum class Engine { untouched, installed };
    const struct {
        const char* label;
        std::function<void(Json&)> edit;
        std::optional<std::optional<std::string>> cachedUpdatedAt;  // set: the cached bundle's stamp (none: absent)
        const char* record;
        Engine engine;
        std::optional<std::string> cachedUpdatedAtAfter;  // the cached "policy_updated_at" after
        std::vector<std::string> picks;
        int reconciled;
        std::optional<std::optional<std::string>> seenThrough;  // set: one delivery with this seen time
    } cases[] = {
        {"only policy_changed false", [](Json& a) { a = {{"policy_changed", false}}; }, std::optional<std::string>{},
         "unchanged|42|-|200", Engine::untouched, kHarnessNowText, {"cached"}, 0, std::nullopt},
        {"policy_changed the text true: unchanged, its decisions judged against the cached bundle",
         [](Json& a) { a["policy_changed"] = "true"; }, std::nullopt,
         "unchanged|42|1900|200", Engine::untouched, "2026-12-13T08:00:00Z", {"cached"}, 0,
         std::optional<std::string>{"2026-12-13T08:00:00Z"}},
        {"unchanged fills a missing stamp with the answer's", [](Json& a) {
             a["policy_changed"] = false;
             a["policy_updated_at"] = "2024-11-05T10:00:00Z";
         }, std::optional<std::string>{}, "unchanged|42|1900|200", Engine::untouched, "2024-11-05T10:00:00Z", {"cached"}, 0,
         std::optional<std::string>{"4001-01-01T00:00:00Z"}},
        {"unchanged with a numeric stamp fills in now", [](Json& a) {
             a["policy_changed"] = false;
             a["policy_updated_at"] = 12345;
         }, std::optional<std::string>{}, "unchanged|42|1900|200", Engine::untouched, kHarnessNowText, {"cached"}, 0,
         std::optional<std::string>{"4001-01-01T00:00:00Z"}},
        {"unchanged overwrites an unreadable cached stamp", [](Json& a) {
             a["policy_changed"] = false;
             a["policy_updated_at"] = "yesterday";
         }, std::optional<std::string>{"not a time"}, "unchanged|42|1900|200", Engine::untouched, kHarnessNowText, {"cached"}, 0,
         std::optional<std::string>{"4001-01-01T00:00:00Z"}},
        {"changed with a null bundle", [](Json& a) { a["policy_bundle"] = nullptr; }, std::nullopt,
         "missing_bundle|42|1900|200", Engine::untouched, "2026-12-13T08:00:00Z", {}, 0, std::nullopt},
        {"a bundle naming its own type and schema", [](Json& a) {
             a["policy_bundle"]["type"] = "something_else";
             a["policy_bundle"]["schema_version"] = 7;
         }, std::nullopt, "updated|42|1900|200", Engine::installed, "2026-12-14T08:00:00.500Z",
         {"levels:" + kDevice, "picks:*"}, 1, std::optional<std::string>{"2026-12-13T08:00:00Z"}},
        {"no device_id", [](Json& a) { a.erase("device_id"); }, std::nullopt, "updated|42|1900|200", Engine::installed,
         "2026-12-14T08:00:00.500Z", {"levels:" + kDevice, "picks:*"}, 1, std::optional<std::string>{"2026-12-13T08:00:00Z"}},
        {"device_id in other letter case", [](Json& a) { a["device_id"] = "DEV-7C41E2B9"; }, std::nullopt,
         "updated|42|1900|200", Engine::installed, "2026-12-14T08:00:00.500Z", {"levels:DEV-7C41E2B9", "picks:*"}, 1,
         std::optional<std::string>{"2026-12-13T08:00:00Z"}},
        {"another device", [](Json& a) { a["device_id"] = "dev-other"; }, std::nullopt, "updated|42|1900|200",
         Engine::installed, "2026-12-14T08:00:00.500Z", {}, 1, std::optional<std::string>{"2026-12-13T08:00:00Z"}},
        {"a cached bundle without a stamp has seen every decision", nullptr, std::optional<std::string>{},
         "updated|42|1900|200", Engine::installed, "2026-12-14T08:00:00.500Z", {"levels:" + kDevice, "picks:*"}, 1,
         std::optional<std::string>{"4001-01-01T00:00:00Z"}},
        {"no decisions reach no one", [](Json& a) { a["request_decisions"] = Json::object(); }, std::nullopt,
         "updated|42|1900|200", Engine::installed, "2026-12-14T08:00:00.500Z", {"levels:" + kDevice, "picks:*"}, 1,
         std::nullopt},
        {"no revision, hash or stamp keeps the bundle's own", [](Json& a) {
             a.erase("policy_revision");
             a.erase("policy_hash");
             a.erase("policy_updated_at");
             a["policy_bundle"]["policy_revision"] = 77;
         }, std::nullopt, "updated|42|-|200", Engine::installed, std::nullopt, {"levels:" + kDevice, "picks:*"}, 1,
         std::optional<std::string>{"2026-12-13T08:00:00Z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.holdRevision42(c.cachedUpdatedAt ? *c.cachedUpdatedAt : std::optional<std::string>("2026-12-13T08:00:00Z"));
        if (c.edit) h.endpoints.editPolicyAnswer(c.edit);
        const auto result = h.sync().refreshPolicyBundle();
        ASSERT_TRUE(result) << errorText(result.error());

        EXPECT_EQ(h.sink.refreshes, std::vector<std::string>{c.record});
        const Json cached = h.cached();
        if (c.engine == Engine::untouched) {
            EXPECT_EQ(h.engineRevision(), 42);
            EXPECT_EQ(cached.at("policy_revision"), 42);
        } else {
            const std::int64_t installed = cached.at("policy_revision").get<std::int64_t>();
            EXPECT_EQ(h.engineRevision(), installed);
            EXPECT_NE(installed, 42);
            EXPECT_EQ(cached.at("type"), "policy_bundle");
            EXPECT_EQ(cached.at("schema_version"), 1);
        }
        if (c.cachedUpdatedAtAfter) EXPECT_EQ(cached.value("policy_updated_at", "-"), *c.cachedUpdatedAtAfter);
        else EXPECT_FALSE(cached.contains("policy_updated_at"));
        std::vector<std::string> picks = h.picks.calls;
        for (auto& call : picks) {
            if (call.starts_with("picks:")) call = "picks:*";
        }
        EXPECT_EQ(picks, c.picks);
        EXPECT_EQ(static_cast<int>(h.reconciler.calls.size()), c.reconciled);
        if (c.seenThrough) {
            ASSERT_EQ(h.decisions.calls.size(), 1U);
            const auto expected = *c.seenThrough ? contracts::parseInternetDateTime(**c.seenThrough) : std::nullopt;
            EXPECT_EQ(h.decisions.calls[0].seenThrough, expected);
            // An unchanged answer's decisions go to the children of the bundle the device holds.
            EXPECT_EQ(h.decisions.calls[0].bindings,
                      (std::vector<RemoteChildBinding>{{.childId = "child-mia", .subjectPlatformId = "1001"}}));
        } else {
            EXPECT_TRUE(h.decisions.calls.empty());
        }
    }
}

TEST(PolicyRefresh, WithoutACachedBundleEveryDecisionCountsAsNew) {
    PolicyHarness h;
    ASSERT_TRUE(h.sync().refreshPolicyBundle());
    ASSERT_EQ(h.decisions.calls.size(), 1U);
    EXPECT_EQ(h.decisions.calls[0].seenThrough, std::nullopt);
    EXPECT_EQ(h.engineRevision(), 1900);
    EXPECT_EQ(h.sink.refreshes, std::vector<std::string>{"updated|0|1900|200"});
}

TEST(PolicyRefresh, AFailedCacheWriteStillLeavesTheEngineOnTheNewPolicy) {
    PolicyHarness h;
    h.holdRevision42();
    const std::string before = *h.store.bundle;
    h.store.failSave = true;
    ASSERT_TRUE(h.sync().refreshPolicyBundle());
    EXPECT_EQ(h.engineRevision(), 1900);
    EXPECT_EQ(*h.store.bundle, before);
    EXPECT_EQ(h.sink.refreshes, std::vector<std::string>{"updated|42|1900|200"});
    EXPECT_EQ(h.reconciler.calls.size(), 1U);
}

// Nothing moves: the engine's policy, the cached bundle, the watched accounts, the decisions and
// the picks stay as they were, and the caller hears of the failure.
TEST(PolicyRefresh, AMalformedOrRefusedAnswerChangesNothing) {
    const struct {
        const char* label;
        std::optional<Behaviour> scripted;
        std::function<void(Json&)> edit;
        std::vector<std::string> records;
        const char* error;
    } cases[] = {
        {"an array", Behaviour::json(200, R"([{"policy_changed":true}])"), nullptr, {},
         "Remote sync decode failed: policy answer is not a JSON object"},
        {"a text", Behaviour::json(200, R"("updated")"), nullptr, {},
         "Remote sync decode failed: policy answer is not a JSON object"},
        {"not JSON", Behaviour::json(200, "{policy"), nullptr, {}, "Remote sync decode failed: "},
        {"refused", Behaviour::json(500, "oops"), nullptr, {"failed|42|-|500"}, "Remote sync HTTP 500: oops"},
        {"a bundle the engine refuses", std::nullopt,
         [](Json& a) { a["policy_bundle"]["child_policy_sets"] = "not a list"; }, {},
         "Remote sync decode failed: policy engine refused the bundle: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.holdRevision42();
        const std::string before = *h.store.bundle;
        if (c.scripted) h.session.cloud.script("GET", "v1/devices/" + kDevice + "/policy", *c.scripted);
        if (c.edit) h.endpoints.editPolicyAnswer(c.edit);

        const auto result = h.sync().refreshPolicyBundle();
        ASSERT_FALSE(result);
        EXPECT_TRUE(errorText(result.error()).starts_with(c.error)) << errorText(result.error());
        EXPECT_EQ(h.engineRevision(), 42);
        EXPECT_EQ(*h.store.bundle, before);
        EXPECT_EQ(h.store.saves, 0);
        EXPECT_TRUE(h.reconciler.calls.empty());
        EXPECT_TRUE(h.decisions.calls.empty());
        EXPECT_TRUE(h.picks.calls.empty());
        EXPECT_EQ(h.sink.refreshes, c.records);
    }
}

// ---------------------------------------------------------------------------------------------
// The held instant and its backfill

TEST(HeldPolicyUpdatedAt, ReadsTheCachedStampOrCountsEverythingSeen) {
    const auto farFuture = RemotePolicySync::heldPolicyFarFuture;
    EXPECT_EQ(contracts::formatInternetDateTime(farFuture, 0), "4001-01-01T00:00:00Z");
    const struct {
        const char* label;
        std::optional<std::string> bundle;
        bool failLoad;
        std::optional<contracts::Timestamp> held;
    } cases[] = {
        {"no bundle", std::nullopt, false, std::nullopt},
        {"unreadable store", R"({"policy_updated_at":"2026-01-01T00:00:00Z"})", true, std::nullopt},
        {"not JSON", "{", false, std::nullopt},
        {"not an object", R"(["2026-01-01T00:00:00Z"])", false, std::nullopt},
        {"with fraction", R"({"policy_updated_at":"2026-01-01T00:00:00.250Z"})", false,
         contracts::parseInternetDateTime("2026-01-01T00:00:00.250Z")},
        {"with offset", R"({"policy_updated_at":"2026-01-01T02:00:00+02:00"})", false,
         contracts::parseInternetDateTime("2026-01-01T00:00:00Z")},
        {"absent", R"({})", false, farFuture},
        {"a number", R"({"policy_updated_at":1767225600})", false, farFuture},
        {"no zone", R"({"policy_updated_at":"2026-01-01T00:00:00"})", false, farFuture},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.store.bundle = c.bundle;
        h.store.failLoad = c.failLoad;
        EXPECT_EQ(h.sync().heldPolicyUpdatedAt(), c.held);
    }
    PolicyHarness withoutStore;
    withoutStore.policy.policyStore = nullptr;
    EXPECT_EQ(withoutStore.sync().heldPolicyUpdatedAt(), std::nullopt);
}

TEST(BackfillPolicyUpdatedAt, FillsOnlyAMissingOrUnreadableStamp) {
    const Json given = "2024-11-05T10:00:00Z";
    const Json number = 12345;
    const struct {
        const char* label;
        std::optional<std::string> bundle;
        const Json* value;
        std::optional<std::string> after;  // none: the store is not written
    } cases[] = {
        {"none cached", std::nullopt, &given, std::nullopt},
        {"not an object", "[1]", &given, std::nullopt},
        {"readable stamp kept", R"({"policy_updated_at":"2025-01-01T00:00:00Z"})", &given, std::nullopt},
        {"missing, the given stamp", R"({"a":1})", &given, R"({"a":1,"policy_updated_at":"2024-11-05T10:00:00Z"})"},
        {"missing, a number given", R"({"a":1})", &number, R"({"a":1,"policy_updated_at":"2026-12-14T10:00:00Z"})"},
        {"missing, nothing given", R"({"a":1})", nullptr, R"({"a":1,"policy_updated_at":"2026-12-14T10:00:00Z"})"},
        {"unreadable replaced", R"({"policy_updated_at":"soon"})", &given, R"({"policy_updated_at":"2024-11-05T10:00:00Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PolicyHarness h;
        h.store.bundle = c.bundle;
        h.sync().backfillCachedPolicyUpdatedAtIfMissing(c.value);
        if (c.after) {
            EXPECT_EQ(h.store.saves, 1);
            EXPECT_EQ(h.cached(), Json::parse(*c.after));
        } else {
            EXPECT_EQ(h.store.saves, 0);
        }
    }
}

}  // namespace policy_refresh_cases
}  // namespace norvale::daemon
