#include <gtest/gtest.h>

#include <thread>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/testing/loopback_http_server.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace {

using fake_cloud::Behaviour;
using fake_cloud::FakeCloudService;

constexpr const char* tag = "nvt-mr-m-9.9.9";
constexpr const char* agent = "norvale-vantor-mac-mr/9.9.9 (macOS 6.1.0; x86_64)";
const std::string syncCheck = "v1/devices/dev-1/sync-check";

class RecordingSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    void writeApiVersionMismatch(const contracts::ApiVersionMismatch& mismatch) override {
        std::lock_guard lock(mutex);
        mismatches.push_back(mismatch);
    }
    void writeLocalWipe(const Text& status, const Text& trigger, const Text& deviceId, const OptionalText& commandId,
                        const OptionalText& error) override {
        std::lock_guard lock(mutex);
        wipes.push_back(status + "|" + trigger + "|" + deviceId + "|" + commandId.value_or("-") + "|" + error.value_or("-"));
    }
    std::mutex mutex;
    std::vector<contracts::ApiVersionMismatch> mismatches;
    std::vector<std::string> wipes;
};

class FakeWiper final : public LocalStateWiping {
public:
    std::expected<void, LocalWipeError> beginWipe(std::string_view trigger, std::string_view deviceId,
                                                  std::optional<std::string>) override {
        begun.push_back(std::string(trigger) + "|" + std::string(deviceId));
        if (failing) return std::unexpected(LocalWipeError{"write_failed", "disk full"});
        return {};
    }
    void restart() override { ++restarts; }
    bool failing = false;
    std::vector<std::string> begun;
    int restarts = 0;
};

class FakeRefresher final : public RemoteSyncClient::SessionRefreshing {
public:
    std::optional<RemoteSyncClient::Session> refreshSession(const std::string&, const RemoteSyncClient::Session& session,
                                                            std::stop_token) override {
        ++calls;
        if (!next) return std::nullopt;
        auto renewed = session;
        renewed.accessToken = *next;
        renewed.refreshToken = "refresh-2";
        return renewed;
    }
    std::optional<std::string> next;
    int calls = 0;
};

struct Harness {
    FakeCloudService cloud{{.clientTag = tag, .userAgent = std::string(agent)}};
    platform::CurlHttpClient http;
    RecordingSink sink;
    FakeWiper wiper;
    FakeRefresher refresher;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    RemoteSyncClient client{[&] {
        RemoteSyncClient::Dependencies d;
        d.options.enabled = true;
        d.options.baseUrl = cloud.origin();
        d.http = &http;
        d.diagnostics = &sink;
        d.apiVersionGate = &gate;
        d.localStateWiper = &wiper;
        d.sessionRefresher = &refresher;
        d.tokenExchangeGate = &exchanges;
        d.userAgent = agent;
        return d;
    }()};
    std::string base = *ApiBasePath::baseURL(cloud.origin(), tag);
    RemoteSyncClient::Session session{.deviceId = "dev-1", .accessToken = "access-1", .refreshToken = "refresh-1", .accessTokenExpiresAtUtc = std::nullopt};

    Harness() { cloud.acceptToken("access-1"); }
};

std::vector<std::string> headerNames(const fake_cloud::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& h : request.headers) {
        if (!platform::sameHeaderName(h.name, "Host") && !platform::sameHeaderName(h.name, "Content-Length")) names.push_back(h.name);
    }
    return names;
}

TEST(RemoteSyncClient, SendsExactlyTheExpectedHeaders) {
    Harness h;
    h.cloud.set("GET", syncCheck, Behaviour::json(200, R"({"ok":true})"));
    h.cloud.set("POST", "v1/devices/dev-1/usage", Behaviour::json(201, "{}"));

    const auto got = h.client.sendAuthenticated(h.base, h.session, "GET", "/" + syncCheck, std::nullopt);
    const auto posted = h.client.sendAuthenticated(h.base, h.session, "POST", "v1/devices/dev-1/usage", R"({"a":1})");

    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"({"ok":true})");
    ASSERT_TRUE(posted.has_value());
    EXPECT_EQ(posted->status, 201);
    const auto requests = h.cloud.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/nvlxq/nvt-mr-m-9.9.9/v1/devices/dev-1/sync-check");
    EXPECT_EQ(headerNames(requests[0]),
              (std::vector<std::string>{"Authorization", "Norvale-Cadence-Tier", "Api-Version", "User-Agent"}));
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
    EXPECT_EQ(requests[0].header("Norvale-Cadence-Tier"), "0");
    EXPECT_EQ(requests[0].header("Api-Version"), "2026-10-30");
    EXPECT_EQ(requests[0].header("User-Agent"), agent);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, R"({"a":1})");
    EXPECT_EQ(headerNames(requests[1]), (std::vector<std::string>{"Content-Type", "Authorization", "Norvale-Cadence-Tier",
                                                                  "Api-Version", "User-Agent"}));
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
}

TEST(RemoteSyncClient, PassesTransportFailuresOnUnchanged) {
    Harness h;
    h.cloud.set("GET", syncCheck, Behaviour::dropping());
    const auto dropped = h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt);
    ASSERT_FALSE(dropped.has_value());
    EXPECT_EQ(std::get<platform::HttpError>(dropped.error()).code, "connection_lost");

    const std::string refusing = "http://127.0.0.1:" + std::to_string(platform::testing::refusingLoopbackPort());
    const auto refused = h.client.sendAuthenticated(*ApiBasePath::baseURL(refusing, tag), h.session, "GET", syncCheck, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(std::get<platform::HttpError>(refused.error()).code, "connect_failed");

    // A stop abandons a transfer the service never answers.
    h.cloud.set("GET", syncCheck, Behaviour::hanging());
    std::stop_source stop;
    std::thread stopper([&] {
        h.cloud.awaitRequests(2);
        stop.request_stop();
    });
    const auto hung = h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt, stop.get_token());
    stopper.join();
    ASSERT_FALSE(hung.has_value());
    EXPECT_EQ(std::get<platform::HttpError>(hung.error()).code, "cancelled");
}

TEST(RemoteSyncClient, AnAnswerThatIsNotHttpIsADecodeFailure) {
    Harness h;
    h.cloud.set("GET", syncCheck, Behaviour::garbled());
    const auto answer = h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(message(answer.error()), "Remote sync decode failed: non-http response");
    EXPECT_TRUE(h.sink.mismatches.empty());
}

TEST(RemoteSyncClient, ARedirectIsReturnedNeverFollowed) {
    Harness h;
    h.cloud.set("GET", syncCheck, Behaviour::redirectTo(h.base + "v1/devices/dev-1/elsewhere"));
    const auto answer = h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 307);
    EXPECT_EQ(h.cloud.requests().size(), 1u);
}

TEST(RemoteSyncClient, RefusesAnOriginOffThisMachineWithoutTls) {
    Harness h;
    for (const char* origin : {"http://cloud.example", "http://10.0.0.1:8080", "ftp://127.0.0.1", "http://127.0.0.1.evil.example"}) {
        SCOPED_TRACE(origin);
        const auto base = ApiBasePath::baseURL(origin, tag);
        ASSERT_TRUE(base.has_value());
        const auto answer = h.client.sendAuthenticated(*base, h.session, "GET", syncCheck, std::nullopt);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(std::get<RemoteSyncError>(answer.error()), RemoteSyncError::insecureBaseUrl());
    }
    EXPECT_TRUE(h.cloud.requests().empty());

    const struct {
        const char* url;
        bool permitted;
    } cases[] = {
        {"https://cloud.example/x", true},       {"HTTPS://cloud.example", true},       {"http://127.0.0.1:9/x", true},
        {"http://127.1.2.3/", true},             {"http://localhost:80/", true},        {"http://[::1]:8080/", true},
        {"http://cloud.example/", false},        {"http://127.0.0.1@evil.example/", false}, {"http://127.0.0.256/", false},
        {"http://[::2]/", false},                {"file:///etc/passwd", false},         {"127.0.0.1/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ServiceAddress::isPermitted(c.url), c.permitted);
    }
}

TEST(RemoteSyncClient, ReportsEachNewServedApiVersionOnce) {
    Harness h;
    h.cloud.set("GET", syncCheck, Behaviour::json(200, "{}"));
    h.cloud.setServedApiVersion("2027-01-01");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt));
    h.cloud.setServedApiVersion("2026-10-30");
    ASSERT_TRUE(h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt));

    ASSERT_EQ(h.sink.mismatches.size(), 1u);
    EXPECT_EQ(h.sink.mismatches[0].served, "2027-01-01");
    EXPECT_EQ(h.sink.mismatches[0].requested, "2026-10-30");
    EXPECT_EQ(h.sink.mismatches[0].status, 200);
}

TEST(RemoteSyncClient, ObservesTheServiceClockOnSuccessfulAnswers) {
    Harness h;
    struct Clock final : MonotonicMillisecondsSource {
        std::int64_t monotonicMilliseconds() const override { return 1234; }
    } monotonic;
    ServerTimeObserver observer(monotonic);
    auto dependencies = h.client.dependencies();
    dependencies.serverTimeObserver = &observer;
    RemoteSyncClient client(dependencies);
    const auto stated = std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(8);
    h.cloud.setClock([&] { return std::chrono::system_clock::time_point(stated); });
    h.cloud.set("GET", syncCheck, Behaviour::json(200, "{}"));

    ASSERT_TRUE(client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt));

    ASSERT_TRUE(observer.latest().has_value());
    EXPECT_EQ(observer.latest()->receivedMonotonicMilliseconds, 1234);
}

TEST(RemoteSyncClient, RefreshesOnceAndRetriesOnceAfterA401) {
    const struct {
        const char* what;
        std::string refreshToken;
        std::optional<std::string> refreshedAccess;
        bool acceptRefreshed;
        int refreshes;
        std::optional<long> status;  // none: the refresh failure
        std::size_t requests;
    } cases[] = {
        {"no refresh token: the 401 comes back", "", "access-2", true, 0, 401, 1},
        {"refresh and retry succeed", "refresh-1", "access-2", true, 1, 200, 2},
        {"a second 401 is returned, not retried", "refresh-1", "access-3", false, 1, 401, 2},
        {"a failed refresh", "refresh-1", std::nullopt, true, 1, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.cloud.revokeToken("access-1");
        if (c.acceptRefreshed && c.refreshedAccess) h.cloud.acceptToken(*c.refreshedAccess);
        h.cloud.set("GET", syncCheck, Behaviour::json(200, "{}"));
        h.refresher.next = c.refreshedAccess;
        h.session.refreshToken = c.refreshToken;

        const auto answer = h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt);

        EXPECT_EQ(h.refresher.calls, c.refreshes);
        EXPECT_EQ(h.cloud.requests().size(), c.requests);
        if (c.status) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(answer->status, *c.status);
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(message(answer.error()), "Remote sync HTTP 401: access token rejected and refresh failed");
        }
        if (c.refreshes == 1 && c.refreshedAccess) {
            EXPECT_EQ(h.session.accessToken, *c.refreshedAccess);
            EXPECT_EQ(h.session.refreshToken, "refresh-2");
            EXPECT_EQ(h.cloud.requests().back().header("Authorization"), "Bearer " + *c.refreshedAccess);
        }
    }
}

TEST(RemoteSyncClient, WipesOnlyWhenTheServiceNoLongerKnowsTheDevice) {
    const struct {
        const char* what;
        long status;
        std::string body;
        bool selfDeprovision;
        bool wiperFails;
        std::vector<std::string> wipes;
        int restarts;
    } cases[] = {
        {"the phrase in capitals", 404, R"({"error":"DEVICE WAS NOT FOUND"})", true, false,
         {"requested|server_deleted|dev-1|-|-"}, 1},
        {"another 404", 404, R"({"error":"no such route"})", true, false, {}, 0},
        {"a 410 with the phrase", 410, "device was not found", true, false, {}, 0},
        {"self-deprovisioning off", 404, "device was not found", false, false, {}, 0},
        {"a body that is not UTF-8", 404, "device was not found \xff", true, false, {}, 0},
        {"a wipe that cannot begin", 404, "Device was not found", true, true,
         {"failed|server_deleted|dev-1|-|disk full"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.wiper.failing = c.wiperFails;
        auto dependencies = h.client.dependencies();
        dependencies.options.selfDeprovisionOnServerDeletion = c.selfDeprovision;
        RemoteSyncClient client(dependencies);
        h.cloud.set("GET", syncCheck, Behaviour::json(c.status, c.body));

        const auto answer = client.sendAuthenticated(h.base, h.session, "GET", syncCheck, std::nullopt);

        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(h.sink.wipes, c.wipes);
        EXPECT_EQ(h.wiper.restarts, c.restarts);
    }
    RemoteSyncClient::Dependencies bare;
    EXPECT_FALSE(RemoteSyncClient(bare).beginLocalWipe(LocalWipeTrigger::command, "dev-1", "cmd-1"));
}

TEST(RemoteSyncClient, ErrorMessagesReadExactly) {
    EXPECT_EQ(RemoteSyncError::disabled().message(), "Remote sync is disabled.");
    EXPECT_EQ(RemoteSyncError::missingBaseUrl().message(), "Remote sync base URL is not configured.");
    EXPECT_EQ(RemoteSyncError::missingSession().message(), "No remote device session is available.");
    EXPECT_EQ(RemoteSyncError::decodeFailed("non-http response").message(), "Remote sync decode failed: non-http response");
    EXPECT_EQ(RemoteSyncError::httpStatus(503, "busy").message(), "Remote sync HTTP 503: busy");
}

TEST(RemoteSyncClient, TheTimeOutIsNeverShorterThanFiveSeconds) {
    for (const auto& [configured, expected] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {30, 30}, {3, 5}, {0, 5}, {-4, 5}, {120, 120}, {5, 5}}) {
        SCOPED_TRACE(configured);
        RemoteSyncClient::Dependencies d;
        d.options.requestTimeoutSeconds = configured;
        const RemoteSyncClient client(d);
        EXPECT_EQ(client.makeRequest("https://x.example/", "GET", std::nullopt).timeout, std::chrono::seconds(expected));
    }
}

TEST(RemoteSyncClient, PathsJoinTheBaseAddressOnce) {
    Harness h;
    h.cloud.set("GET", syncCheck, Behaviour::json(200, "{}"));
    ASSERT_TRUE(h.client.sendAuthenticated(h.base, h.session, "GET", "/" + syncCheck, std::nullopt));
    ASSERT_TRUE(h.client.sendAuthenticated(h.base, h.session, "GET", syncCheck + "?a=1", std::nullopt));
    ASSERT_TRUE(h.client.sendAuthenticated(h.base, h.session, "GET", "//x", std::nullopt));
    const auto requests = h.cloud.requests();
    EXPECT_EQ(requests[0].target, "/nvlxq/nvt-mr-m-9.9.9/" + syncCheck);
    EXPECT_EQ(requests[1].target, "/nvlxq/nvt-mr-m-9.9.9/" + syncCheck + "?a=1");
    EXPECT_EQ(requests[2].target, "/nvlxq/nvt-mr-m-9.9.9//x");
    EXPECT_EQ(std::get<RemoteSyncError>(h.client.sendAuthenticated("", h.session, "GET", syncCheck, std::nullopt).error()),
              RemoteSyncError::missingBaseUrl());
}

TEST(RemoteSyncClient, ReadsTheUnsupportedApiVersionAnswer) {
    const struct {
        const char* body;
        bool unsupported;
    } cases[] = {
        {R"({"error":"unsupported_api_version","supported":["2026-10-30"]})", true},
        {R"({"error":"UNSUPPORTED_API_VERSION"})", false},
        {R"([{"error":"unsupported_api_version"}])", false},
        {"", false},
        {"unsupported_api_version", false},
        {R"({"error":1})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(RemoteSyncClient::isUnsupportedApiVersion(c.body), c.unsupported);
    }
}

TEST(RemoteSyncClient, ReadsThePolicyRevisionOfTheEngineSnapshot) {
    const struct {
        const char* snapshot;
        std::int64_t revision;
    } cases[] = {
        {R"({"policy_revision":12,"x":1})", 12}, {R"({"x":1})", 0},  {R"({"policy_revision":"12"})", 0},
        {R"({"policy_revision":1.5})", 0},        {"[12]", 0},         {"not json", 0},
        {R"({"policy_revision":18446744073709551615})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot);
        EXPECT_EQ(RemoteSyncClient::policyRevisionOf(c.snapshot), c.revision);
    }
    EXPECT_EQ(RemoteSyncClient(RemoteSyncClient::Dependencies{}).currentPolicyRevision(), 0);
}

TEST(ServiceAddress, AnIdIsAlwaysOnePathSegment) {
    const struct {
        const char* id;
        const char* segment;
    } cases[] = {
        {"dev-1_A.b~c", "dev-1_A.b~c"}, {"a/b", "a%2Fb"},   {"x?y#z", "x%3Fy%23z"}, {".", "%2E"},
        {"..", "%2E%2E"},               {"...", "..."},     {"a b%", "a%20b%25"},   {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(ServiceAddress::pathSegment(c.id), c.segment);
    }
}

}  // namespace
}  // namespace norvale::daemon
