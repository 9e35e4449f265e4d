// A child's request for more time, from the cached bundle's binding to the service's inbox: the
// binding lookup, the refusal reason cut to whole characters, the outcomes of the client against
// the fake service, and the time-request relay using the client as its submitter.

#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../support/fake_secret_protector.hpp"
#include "../../support/manual_time.hpp"
#include "../../support/temporary_directory.hpp"
#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/credential_times.hpp"
#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "cloud/events/remote_child_binding_lookup.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/events/remote_time_request_submission.hpp"
#include "cloud/connection/remote_sync_credential_store.hpp"
#include "companion/companion_time_request_relay.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "time_request_endpoints.hpp"

namespace norvale::daemon {
namespace time_request_cases {

using fake_cloud::Behaviour;
using nlohmann::json;

// The cached bundle, which a test can make unreadable; counts its loads.
class BundleStore final : public RawPolicyBundleStore {
public:
    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override {
        ++loads;
        if (failLoad) return std::unexpected(platform::FileError{.code = "read_failed", .message = "locked"});
        return bundle;
    }
    std::expected<void, platform::FileError> saveRawBundle(std::string_view bytes) override {
        bundle = std::string(bytes);
        return {};
    }
    std::optional<std::string> bundle;
    bool failLoad = false;
    int loads = 0;
};

// A refresh that never yields a new token.
class RefusingRefresher final : public RemoteSyncClient::SessionRefreshing {
public:
    std::optional<RemoteSyncClient::Session> refreshSession(const std::string&, const RemoteSyncClient::Session&,
                                                            std::stop_token) override {
        return std::nullopt;
    }
};

std::string bundleBinding(std::string_view subject, std::string_view childId) {
    return json{{"child_bindings", json::array({{{"user_sid", subject}, {"child_id", childId}}})}}.dump();
}

// A client of the fake service whose device "dev/1" holds a stored credential (with a refresh
// token, good for a day) and whose cached bundle binds the account 1001 to the child "child-1".
struct Harness {
    explicit Harness(bool withInbox = true) {
        if (withInbox) inbox.emplace(cloud);
        cloud.acceptToken("access-1");
        const double now = CredentialTimes::toStored(std::chrono::system_clock::now());
        EXPECT_TRUE(credentials
                        .save({.deviceId = "dev/1", .accessToken = "access-1", .accessTokenExpiresAtUtc = now + 86400,
                               .refreshToken = "refresh-1", .enrolledAtUtc = now - 86400})
                        .has_value());
        secret->loads = 0;
        store.bundle = bundleBinding("1001", "child-1");
        dependencies.options.enabled = true;
        dependencies.options.baseUrl = cloud.origin();
        dependencies.http = &http;
        dependencies.apiVersionGate = &gate;
        dependencies.tokenExchangeGate = &exchanges;
        dependencies.userAgent = "norvale-test";
        dependencies.credentialStore = &credentials;
    }

    // The submission over a client, both built on first use from `dependencies` as the test left them.
    RemoteTimeRequestSubmission& submission() {
        if (!built) {
            builtClient = std::make_unique<RemoteSyncClient>(dependencies);
            built = std::make_shared<RemoteTimeRequestSubmission>(*builtClient, &store);
        }
        return *built;
    }
    RemoteTimeRequestResult submit(std::string_view subject = "1001") {
        return submission().submitTimeRequest(subject, "device", "screen:device", 15);
    }

    fake_cloud::FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    std::optional<fake_cloud::TimeRequestEndpoints> inbox;
    platform::CurlHttpClient http;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    testing::TemporaryDirectory root;
    std::shared_ptr<testing::FakeSecretProtector> secret = std::make_shared<testing::FakeSecretProtector>();
    RemoteSyncCredentialStore credentials{root.path() / "remote-sync-credential.json", root.path(), secret};
    BundleStore store;
    RemoteSyncClient::Dependencies dependencies;
    std::unique_ptr<RemoteSyncClient> builtClient;
    std::shared_ptr<RemoteTimeRequestSubmission> built;
};

TEST(ChildBindingLookup, FirstUsableBindingOfTheSubject) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::optional<std::string> bundle;
        std::string subject;
        std::optional<std::string> childId;
    } cases[] = {
        {"no bundle", std::nullopt, "1001", none},
        {"not json", "{\"child_bindings\": [", "1001", none},
        {"top level an array", R"([{"user_sid": "1001", "child_id": "c"}])", "1001", none},
        {"no bindings", R"({"child_policies": []})", "1001", none},
        {"bindings an object", R"({"child_bindings": {"user_sid": "1001", "child_id": "c"}})", "1001", none},
        {"bound", bundleBinding("1001", "child-1"), "1001", "child-1"},
        {"other account", bundleBinding("1002", "child-2"), "1001", none},
        {"user_sid trimmed", bundleBinding(" 1001\n", "child-1"), "1001", "child-1"},
        {"subject not trimmed", bundleBinding("1001", "child-1"), " 1001", none},
        {"leading zeros differ", bundleBinding("01001", "child-1"), "1001", none},
        {"case differs", bundleBinding("Kid", "child-1"), "kid", none},
        {"child id kept unchanged", bundleBinding("1001", " child 1 "), "1001", " child 1 "},
        {"later binding when the first has no child id",
         R"({"child_bindings": [{"user_sid": "1001", "child_id": ""}, {"user_sid": "1001", "child_id": "child-2"}]})",
         "1001", "child-2"},
        {"entries of other shapes passed over",
         R"({"child_bindings": [7, "1001", {"user_sid": 1001, "child_id": "a"}, {"user_sid": "1001", "child_id": 5},
             {"user_sid": "1001"}, {"user_sid": "1001", "child_id": "child-3"}]})",
         "1001", "child-3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteChildBindingLookup::childId(c.subject, c.bundle), c.childId) << c.name;
    }
}

TEST(RefusalReason, CutAtTheLastWholeCharacter) {
    std::string accented = "a";
    for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";  // é
    const struct {
        const char* name;
        std::string body;
        std::string reason;
    } cases[] = {
        {"short text whole", "too many requests", "too many requests"},
        {"empty", "", ""},
        {"exactly the limit", std::string(300, 'x'), std::string(300, 'x')},
        {"cut at the limit", std::string(400, 'x'), std::string(300, 'x')},
        {"two-byte character across the limit", accented, accented.substr(0, 299)},
        {"three-byte character across the limit", std::string(299, 'x') + "\xE2\x82\xAC tail",
         std::string(299, 'x')},
        {"four-byte character across the limit", std::string(298, 'x') + "\xF0\x9F\x98\x80 tail",
         std::string(298, 'x')},
        {"character ending at the limit", std::string(298, 'x') + "\xC3\xA9 tail", std::string(298, 'x') + "\xC3\xA9"},
        {"invalid bytes after the limit do not count", std::string(300, 'x') + "\xFF", std::string(300, 'x')},
        {"invalid byte before the limit", "bad \xFF byte", ""},
        {"stray continuation bytes at the limit", std::string(299, 'x') + "\x80\x80 tail", ""},
        {"character begun at the limit left unfinished", std::string(299, 'x') + "\xE2\x82" "x tail", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteSyncClient::answerTextPrefix(c.body, 300), c.reason) << c.name;
}

TEST(TimeRequestSubmission, FilesTheRequestForTheBoundChild) {
    Harness harness;
    EXPECT_EQ(harness.submission().submitTimeRequest("1001", "global", "screen:global", 30),
              (RemoteTimeRequestResult{.outcome = "created", .statusCode = 201, .requestId = "request-1",
                                       .childId = "child-1", .reason = std::nullopt}));
    const auto requests = harness.cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].endpoint, "v1/devices/dev%2F1/requests");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(json::parse(requests[0].body), (json{{"child_id", "child-1"},
                                                   {"request_kind", "more_time"},
                                                   {"target_kind", "global"},
                                                   {"tracking_key", "screen:global"},
                                                   {"requested_minutes", 30}}));
}

TEST(TimeRequestSubmission, NothingSentWhenAStepBeforeFails) {
    const struct {
        const char* name;
        std::function<void(Harness&)> arrange;
        const char* outcome;
        bool credentialRead;
        bool bundleRead;
    } cases[] = {
        {"sync off", [](Harness& h) { h.dependencies.options.enabled = false; }, "remote_disabled", false, false},
        {"no base address", [](Harness& h) { h.dependencies.options.baseUrl = ""; }, "missing_base_url", false, false},
        {"no credential, no binding either",
         [](Harness& h) {
             h.credentials.remove();
             h.secret->loads = 0;
             h.store.bundle.reset();
         },
         "no_session", true, false},
        {"no cached bundle", [](Harness& h) { h.store.bundle.reset(); }, "child_not_linked", true, true},
        {"bundle cannot be read", [](Harness& h) { h.store.failLoad = true; }, "child_not_linked", true, true},
        {"bundle without bindings", [](Harness& h) { h.store.bundle = R"({"child_policies": []})"; },
         "child_not_linked", true, true},
        {"account not bound", [](Harness& h) { h.store.bundle = bundleBinding("1002", "child-2"); },
         "child_not_linked", true, true},
    };
    for (const auto& c : cases) {
        Harness harness;
        c.arrange(harness);
        EXPECT_EQ(harness.submit(), RemoteTimeRequestResult{.outcome = c.outcome}) << c.name;
        EXPECT_TRUE(harness.cloud.requests().empty()) << c.name;
        EXPECT_EQ(harness.secret->loads > 0, c.credentialRead) << c.name;
        EXPECT_EQ(harness.store.loads > 0, c.bundleRead) << c.name;
    }
}

TEST(TimeRequestSubmission, OutcomesByAnswer) {
    std::string accented = "a";
    for (int i = 0; i < 200; ++i) accented += "\xC3\xA9";
    const struct {
        Behaviour answer;
        RemoteTimeRequestResult result;
    } cases[] = {
        {Behaviour::json(201, R"({"id": "r-9", "status": "pending"})"),
         {.outcome = "created", .statusCode = 201, .requestId = "r-9", .childId = "child-1"}},
        {Behaviour::json(200, ""), {.outcome = "created_without_id", .statusCode = 200, .childId = "child-1"}},
        {Behaviour::json(200, R"({"id": ""})"),
         {.outcome = "created_without_id", .statusCode = 200, .childId = "child-1"}},
        {Behaviour::json(202, R"({"id": 7})"), {.outcome = "created_without_id", .statusCode = 202, .childId = "child-1"}},
        {Behaviour::json(400, "Too Many Requests pending for this child"),
         {.outcome = "rejected", .statusCode = 400, .childId = "child-1",
          .reason = "Too Many Requests pending for this child"}},
        {Behaviour::json(404, ""), {.outcome = "rejected", .statusCode = 404, .childId = "child-1", .reason = ""}},
        {Behaviour::json(400, std::string(400, 'x')),
         {.outcome = "rejected", .statusCode = 400, .childId = "child-1", .reason = std::string(300, 'x')}},
        {Behaviour::json(400, accented),
         {.outcome = "rejected", .statusCode = 400, .childId = "child-1", .reason = accented.substr(0, 299)}},
        {Behaviour::json(500, "\xFF\xFE"), {.outcome = "rejected", .statusCode = 500, .childId = "child-1", .reason = ""}},
    };
    for (const auto& c : cases) {
        Harness harness;
        harness.inbox->answerNext(c.answer);
        EXPECT_EQ(harness.submit(), c.result) << c.answer.status << " " << c.answer.body;
        EXPECT_EQ(harness.inbox->requests().size(), 1u);
    }
}

TEST(TimeRequestSubmission, LaterBindingUsedWhenTheFirstHasNoChildId) {
    Harness harness;
    harness.store.bundle =
        R"({"child_bindings": [{"user_sid": "1001", "child_id": ""}, {"user_sid": " 1001 ", "child_id": "child-2"}]})";
    EXPECT_EQ(harness.submit().childId, "child-2");
    const auto filed = harness.inbox->requests();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].body["child_id"], "child-2");
}

TEST(TimeRequestSubmission, TokenTheRefreshCannotReplaceIsARefusal) {
    Harness harness;
    RefusingRefresher refresher;
    harness.dependencies.sessionRefresher = &refresher;
    harness.cloud.revokeToken("access-1");
    const auto result = harness.submit();
    EXPECT_EQ(result, (RemoteTimeRequestResult{.outcome = "rejected", .statusCode = 401, .childId = "child-1",
                                               .reason = "Remote sync HTTP 401: access token rejected and refresh failed"}));
    EXPECT_TRUE(harness.inbox->requests().empty());
}

TEST(TimeRequestSubmission, LostConnectionIsATransportFailure) {
    Harness harness;
    harness.inbox->answerNext(Behaviour::dropping());
    const auto result = harness.submit();
    EXPECT_EQ(result.outcome, "transport_failed");
    EXPECT_EQ(result.childId, "child-1");
    EXPECT_FALSE(result.statusCode.has_value());
    EXPECT_FALSE(result.requestId.has_value());
    EXPECT_FALSE(result.reason.value_or("").empty());
}

// The relay takes the client as its submitter. While one child's request waits for the service,
// another child's request goes through the same relay and client: neither holds a lock across the
// network wait.
TEST(TimeRequestSubmission, RelayFilesThroughTheClientWhileAnotherRequestWaits) {
    Harness harness(/*withInbox=*/false);
    harness.store.bundle =
        R"({"child_bindings": [{"user_sid": "1001", "child_id": "child-1"}, {"user_sid": "1002", "child_id": "child-2"}]})";
    std::promise<void> firstArrived;
    auto firstArrivedFuture = firstArrived.get_future();
    std::promise<void> secondDone;
    auto secondDoneFuture = secondDone.get_future().share();
    harness.cloud.route("POST", std::string(fake_cloud::TimeRequestEndpoints::pattern),
                        [&firstArrived, secondDoneFuture](const fake_cloud::RecordedRequest& request) {
                            if (json::parse(request.body, nullptr, false).value("child_id", "") != "child-1") {
                                return Behaviour::json(201, R"({"id": "r-2"})");
                            }
                            firstArrived.set_value();
                            // A generous guard, so that a deadlock fails the test instead of hanging it.
                            const bool through = secondDoneFuture.wait_for(std::chrono::seconds(30)) ==
                                                 std::future_status::ready;
                            return through ? Behaviour::json(201, R"({"id": "r-1"})") : Behaviour::json(503, "");
                        });

    testing::ManualTime time;  // no deadline passes unless the test moves the time
    CompanionTimeRequestRelay relay(nullptr, nullptr, CompanionTimeRequestRelay::defaultDeadlineSeconds,
                                    CompanionTimeRequestRelay::defaultUsageUploadDeadlineSeconds, nullptr,
                                    CompanionTimeRequestRelay::UsageUploaded{}, time, time);
    harness.submission();
    relay.attach(harness.built, CompanionTimeRequestRelay::UsageUploaded{});

    auto first = std::async(std::launch::async, [&relay] { return relay.request("1001", "screen:device", 15, "c-1"); });
    ASSERT_EQ(firstArrivedFuture.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto second = relay.request("1002", "Screen:Global", 20, "c-2");
    secondDone.set_value();

    EXPECT_EQ(second.outcome, "created");
    EXPECT_EQ(second.requestId, "r-2");
    const auto firstResult = first.get();
    EXPECT_EQ(firstResult.outcome, "created");
    EXPECT_EQ(firstResult.requestId, "r-1");
    EXPECT_EQ(firstResult.message, "Requested 15 more minutes. Waiting for a parent to approve.");

    // The service lists a request once it has answered it, so the second comes first.
    const auto requests = harness.cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(json::parse(requests[0].body), (json{{"child_id", "child-2"},
                                                   {"request_kind", "more_time"},
                                                   {"target_kind", "global"},
                                                   {"tracking_key", "screen:global"},
                                                   {"requested_minutes", 20}}));
}

}  // namespace time_request_cases
}  // namespace norvale::daemon
