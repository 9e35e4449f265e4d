// The web-monitoring picks upload against the fake cloud service on 127.0.0.1, with the picks in a
// store of the test's own: which picks go, the exact bodies, one record per pick, and which picks
// remain. Also the enrollment's children and picks once the watched accounts were reconciled.

#include "cloud/sync/web_monitoring_pick_upload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../support/quiet_remote_sync_sink.hpp"
#include "../../support/temporary_directory.hpp"
#include "children_endpoints.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/sync/watched_account_reconciler.hpp"
#include "cloud/sync/watched_account_store.hpp"
#include "cloud/sync/watched_enrollment_children.hpp"
#include "../device_session_harness.hpp"

namespace norvale::daemon {
namespace pick_upload_cases {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fake_cloud::Behaviour;
using fake_cloud::ChildrenEndpoints;
using Json = nlohmann::json;
using Record = WebMonitoringPickSentRecord;

class MemoryPickStore final : public WebMonitoringPickStore {
public:
    std::expected<WebMonitoringLevels, SafeguardsFileError> loadPicks() const override {
        if (failLoad) return std::unexpected(SafeguardsFileError{"malformed_picks", "bad picks"});
        return picks;
    }
    std::expected<void, SafeguardsFileError> forget(const std::vector<std::string>& uids) const override {
        forgotten.push_back(uids);
        if (failForget) return std::unexpected(SafeguardsFileError{"write_failed", "read-only file system"});
        for (const auto& uid : uids) picks.erase(uid);
        return {};
    }
    std::expected<void, SafeguardsFileError> saveServerLevels(const WebMonitoringLevels& levels) const override {
        savedLevels.push_back(levels);
        return {};
    }

    mutable WebMonitoringLevels picks;
    mutable std::vector<std::vector<std::string>> forgotten;
    mutable std::vector<WebMonitoringLevels> savedLevels;
    bool failLoad = false;
    bool failForget = false;
};

class PickRecords final : public testing::QuietRemoteSyncSink {
public:
    void writeWebMonitoringPickSent(const Record& record) override {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
    std::mutex mutex;
    std::vector<Record> records;
};

class MemoryBundle final : public RawPolicyBundleStore {
public:
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override { return bundle; }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bytes) override {
        bundle = std::string(bytes);
        return {};
    }
    std::optional<std::string> bundle;
};

struct PickHarness {
    PickHarness() {
        session.cloud.acceptToken("fixed-token");
        session.dependencies.diagnostics = &sink;
        session.dependencies.enrollmentChildren = &enrollment;
        session.dependencies.firstPersonUid = 1000;
    }

    void send(const char* bindings) {
        const Json value = bindings != nullptr ? Json::parse(bindings) : Json();
        upload().sendPendingWebMonitoringPicks(bindings != nullptr ? &value : nullptr, session.base(), device);
    }
    WebMonitoringPickUpload upload() { return WebMonitoringPickUpload(session.client(), pickStore, &bundles); }
    std::vector<Json> bodies() const {
        std::vector<Json> out;
        for (const auto& binding : children.bindings()) out.push_back(binding.body);
        return out;
    }

    testing::SessionHarness session;
    ChildrenEndpoints children{session.cloud};
    MemoryPickStore store;
    PickRecords sink;
    MemoryBundle bundles;
    const WebMonitoringPickStore* pickStore = &store;
    WatchedEnrollmentChildren enrollment{nullptr, &store, &sink};  // the configured children
    RemoteSyncClient::Session device{.deviceId = "dev 1", .accessToken = "fixed-token", .refreshToken = {},
                                     .accessTokenExpiresAtUtc = std::nullopt};
};

Record record(std::string uid, std::string level, std::string outcome, std::optional<std::int64_t> status,
              std::optional<std::string> error = std::nullopt) {
    return {.subjectPlatformId = std::move(uid), .level = std::move(level), .route = "bind",
            .outcome = std::move(outcome), .statusCode = status, .error = std::move(error)};
}

TEST(WebMonitoringPickUpload, SendsOnlyTheBoundChildrensPicksInTextOrder) {
    PickHarness h;
    h.store.picks = {{"1501", "off"}, {"1777", "sites"}, {"10001", "sites"}};
    h.send(R"([{"user_sid":"1501"},{"user_sid":"10001"},{"user_sid":"2000"},{"other":1}])");

    const auto bindings = h.children.bindings();
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].deviceId, "dev%201");
    EXPECT_EQ(bindings[0].body, Json::parse(R"({"child_identities":[{"identity_value":"10001"},{"identity_value":"1501"}],
                                                "child_web_monitoring":{"10001":"sites","1501":"off"}})"));
    const auto requests = h.session.requestsTo("v1/devices/dev%201/children");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer fixed-token");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_THAT(h.sink.records, ElementsAre(record("10001", "sites", "accepted", 204),
                                            record("1501", "off", "accepted", 204)));
    EXPECT_EQ(h.store.picks, (WebMonitoringLevels{{"1777", "sites"}})) << "the unbound child's pick waits";
}

TEST(WebMonitoringPickUpload, NothingIsSentWithoutBoundPicks) {
    const struct {
        const char* label;
        const char* bindings;
        bool withStore = true;
        bool failLoad = false;
    } cases[] = {
        {"no bindings", nullptr},
        {"an empty list", "[]"},
        {"bindings that are no list", R"({"user_sid":"1501"})"},
        {"only other children", R"([{"user_sid":"1502"}])"},
        {"picks that cannot be loaded", R"([{"user_sid":"1501"}])", true, true},
        {"no pick store", R"([{"user_sid":"1501"}])", false},
    };
    for (const auto& c : cases) {
        PickHarness h;
        h.store.picks = {{"1501", "off"}};
        h.store.failLoad = c.failLoad;
        if (!c.withStore) h.pickStore = nullptr;
        h.send(c.bindings);
        EXPECT_THAT(h.session.cloud.requests(), IsEmpty()) << c.label;
        EXPECT_THAT(h.sink.records, IsEmpty()) << c.label;
        EXPECT_EQ(h.store.picks, (WebMonitoringLevels{{"1501", "off"}})) << c.label;
    }
}

TEST(WebMonitoringPickUpload, EachAnswerDecidesTheOutcomeAndWhatRemains) {
    const auto kept = WebMonitoringLevels{{"1501", "off"}, {"1502", "sites"}};
    const struct {
        const char* label;
        std::optional<long> status;  // none: the connection drops
        bool failForget;
        const char* outcome;
        bool forgotten;
    } cases[] = {
        {"taken", 204, false, "accepted", true},
        {"taken but not forgotten", 200, true, "accepted_not_forgotten", false},
        {"turned down", 409, false, "rejected", true},
        {"turned down, forgetting fails", 400, true, "rejected", false},
        {"a redirect counts as turned down", 302, false, "rejected", true},
        {"not authorised", 401, false, "failed", false},
        {"server trouble", 503, false, "failed", false},
        {"no answer", std::nullopt, false, "transport_failed", false},
    };
    for (const auto& c : cases) {
        PickHarness h;
        h.store.picks = kept;
        h.store.failForget = c.failForget;
        if (c.status) {
            h.children.answerWith(*c.status);
        } else {
            h.session.cloud.script("POST", std::string(ChildrenEndpoints::pattern), Behaviour::dropping());
        }
        h.send(R"([{"user_sid":"1501"},{"user_sid":"1502"}])");

        ASSERT_EQ(h.sink.records.size(), 2u) << c.label;
        for (std::size_t i = 0; i < 2; ++i) {
            const Record& r = h.sink.records[i];
            EXPECT_EQ(r.subjectPlatformId, i == 0 ? "1501" : "1502") << c.label;
            EXPECT_EQ(r.level, i == 0 ? "off" : "sites") << c.label;
            EXPECT_EQ(r.route, "bind") << c.label;
            EXPECT_EQ(r.outcome, c.outcome) << c.label;
            EXPECT_EQ(r.statusCode, c.status ? std::optional<std::int64_t>(*c.status) : std::nullopt) << c.label;
            if (std::string(c.outcome) == "accepted_not_forgotten") {
                EXPECT_EQ(r.error, "read-only file system") << c.label;
            } else if (!c.status) {
                EXPECT_FALSE(r.error.value_or("").empty()) << c.label << ": the failure's text";
            } else {
                EXPECT_EQ(r.error, std::nullopt) << c.label;
            }
        }
        EXPECT_EQ(h.store.picks, c.forgotten ? WebMonitoringLevels{} : kept) << c.label;
    }
}

TEST(WebMonitoringPickUpload, TheCachedBundleBindsAndItsLevelsAreKeptOnlyForThisDevice) {
    const struct {
        const char* label;
        std::optional<std::string> bundle;
        bool levelsSaved;
        bool sent;
    } cases[] = {
        {"this device in other letters",
         R"({"device_id":"DEV 1","child_bindings":[{"user_sid":"1501"}],"child_policies":[{"user_sid":"1501","web_monitoring":"off"}]})",
         true, true},
        {"no device id", R"({"child_bindings":[{"user_sid":"1501"}]})", true, true},
        {"another device", R"({"device_id":"dev-2","child_bindings":[{"user_sid":"1501"}]})", false, true},
        {"no bundle", std::nullopt, false, false},
        {"bytes that are no JSON object", "[1,2]", false, false},
    };
    for (const auto& c : cases) {
        PickHarness h;
        h.store.picks = {{"1501", "sites"}};
        h.bundles.bundle = c.bundle;
        h.upload().sendPendingWebMonitoringPicksForCachedBundle(h.session.base(), h.device);
        EXPECT_EQ(h.children.bindings().size(), c.sent ? 1u : 0u) << c.label;
        if (c.levelsSaved) {
            ASSERT_EQ(h.store.savedLevels.size(), 1u) << c.label;
            EXPECT_EQ(h.store.savedLevels[0].at("1501"), c.bundle->find("\"off\"") != std::string::npos ? "off" : "sites")
                << c.label;
        } else {
            EXPECT_THAT(h.store.savedLevels, IsEmpty()) << c.label;
        }
    }
}

TEST(WebMonitoringPickUpload, EnrollmentSendsTheReconciledChildrenAndTheirPicks) {
    PickHarness h;
    testing::TemporaryDirectory folder;
    const auto path = folder.write("vantor-safeguards.json", R"({"watchedAccountUids":["1001","1002"]})");
    SafeguardsFileWatchedAccountStore accounts(path.string());
    WatchedAccountSet live({"1001", "1002"});
    WatchedAccountReconciler reconciler(accounts, live, nullptr);
    WatchedEnrollmentChildren enrollment(&live, &h.store, &h.sink);
    h.session.dependencies.enrollmentChildren = &enrollment;
    h.store.picks = {{"1001", "off"}, {"1501", "sites"}, {"10000", "off"}};

    const Json bindings = Json::parse(R"([{"user_sid":"10000"},{"user_sid":"1501"}])");
    ASSERT_EQ(reconciler.reconcile(WatchedAccountBindings::parse(&bindings, 1000), std::nullopt, "dev 1", 3,
                                   std::nullopt, "remote_policy_refresh").status,
              "applied");
    ASSERT_TRUE(h.session.client().enroll().has_value());

    const auto requests = h.session.requestsTo("v1/device-auth/enroll");
    ASSERT_EQ(requests.size(), 1u);
    const Json body = Json::parse(requests[0].body);
    EXPECT_EQ(body["child_windows_sids"], Json::parse(R"(["1501","10000"])"));
    EXPECT_EQ(body["child_web_monitoring"], Json::parse(R"({"10000":"off","1501":"sites"})"));
    Record enrolled = record("10000", "off", "accepted", 200);
    enrolled.route = "enroll";
    Record second = record("1501", "sites", "accepted", 200);
    second.route = "enroll";
    EXPECT_THAT(h.sink.records, ElementsAre(enrolled, second));
    EXPECT_EQ(h.store.picks, (WebMonitoringLevels{{"1001", "off"}}));
}

TEST(WebMonitoringPickUpload, EnrollmentWithoutPicksOfItsChildrenSendsNone) {
    PickHarness h;  // no reconciler: the configured children 1001 and 1002
    h.store.picks = {{"1501", "off"}};
    ASSERT_TRUE(h.session.client().enroll().has_value());
    const Json body = Json::parse(h.session.requestsTo("v1/device-auth/enroll").at(0).body);
    EXPECT_EQ(body["child_windows_sids"], Json::parse(R"(["1001","1002"])"));
    EXPECT_FALSE(body.contains("child_web_monitoring"));
    EXPECT_THAT(h.sink.records, IsEmpty());
    EXPECT_EQ(h.store.picks, (WebMonitoringLevels{{"1501", "off"}}));
}

}  // namespace pick_upload_cases
}  // namespace norvale::daemon
