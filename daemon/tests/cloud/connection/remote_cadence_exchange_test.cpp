// The cadence tier as the client takes it from the service's answers and echoes it on requests.

#include <gtest/gtest.h>

#include <mutex>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace cadence_exchange_cases {

using fake_cloud::Behaviour;
using fake_cloud::FakeCloudService;

constexpr const char* kTag = "nvt-mr-m-9.9.9";
const std::string kSyncCheck = "v1/devices/dev-1/sync-check";

class CadenceSink final : public testing::QuietRemoteSyncSink {
public:
    void writeRemoteCadenceApplied(const RemoteCadenceAppliedRecord& record) override {
        std::lock_guard lock(mutex_);
        records_.push_back(record);
    }
    std::vector<RemoteCadenceAppliedRecord> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(records_, {});
    }

private:
    std::mutex mutex_;
    std::vector<RemoteCadenceAppliedRecord> records_;
};

class Refresher final : public RemoteSyncClient::SessionRefreshing {
public:
    std::optional<RemoteSyncClient::Session> refreshSession(const std::string&, const RemoteSyncClient::Session& session,
                                                            std::stop_token) override {
        auto renewed = session;
        renewed.accessToken = "access-2";
        return renewed;
    }
};

struct Harness {
    FakeCloudService cloud{{.clientTag = kTag}};
    platform::CurlHttpClient http;
    CadenceSink sink;
    Refresher refresher;
    contracts::ApiVersionMismatchGate gate;
    TokenExchangeGate exchanges;
    bool withSink = true;
    std::unique_ptr<RemoteSyncClient> client;
    std::string base = *ApiBasePath::baseURL(cloud.origin(), kTag);
    RemoteSyncClient::Session session{.deviceId = "dev-1", .accessToken = "access-1", .refreshToken = "refresh-1",
                                      .accessTokenExpiresAtUtc = std::nullopt};

    RemoteSyncClient& build() {
        RemoteSyncClient::Dependencies d;
        d.options.enabled = true;
        d.options.baseUrl = cloud.origin();
        d.options.usageUploadIntervalSeconds = 400;  // the record's intervals start from the settings
        d.userAgent = "norvale-vantor-mr-test/1.0";
        d.http = &http;
        d.diagnostics = withSink ? &sink : nullptr;
        d.apiVersionGate = &gate;
        d.sessionRefresher = &refresher;
        d.tokenExchangeGate = &exchanges;
        client = std::make_unique<RemoteSyncClient>(d);
        return *client;
    }
    // One authenticated GET answered with `status` and, when given, `header` as "Norvale-Cadence".
    void exchange(long status, std::optional<std::string> header, std::string headerName = "Norvale-Cadence") {
        Behaviour answer = Behaviour::json(status, "{}");
        if (header) answer.headers.push_back({headerName, *header});
        cloud.set("GET", kSyncCheck, answer);
        ASSERT_TRUE(client->sendAuthenticated(base, session, "GET", kSyncCheck, std::nullopt));
    }
    std::optional<std::string> lastEchoedToken() const {
        const auto requests = cloud.requests();
        return requests.empty() ? std::nullopt : requests.back().header("Norvale-Cadence-Tier");
    }
};

// A record as "previous -> tier: check idle usage observe accounts".
std::string applied(const std::string& previous, const std::string& tier, std::int64_t check, std::int64_t idle,
                    std::int64_t usage, std::int64_t observe, std::int64_t accounts) {
    return previous + " -> " + tier + ": " + std::to_string(check) + " " + std::to_string(idle) + " " +
           std::to_string(usage) + " " + std::to_string(observe) + " " + std::to_string(accounts);
}
std::vector<std::string> texts(const std::vector<RemoteCadenceAppliedRecord>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        out.push_back(applied(r.previousTier, r.tier, r.checkSeconds, r.idleSeconds, r.usageSeconds, r.observeSeconds,
                              r.accountsSeconds));
    }
    return out;
}

TEST(RemoteCadenceExchange, OnlyA2xxAnswerWithANewValidTokenChangesTheHeldTierAndWritesOneRecord) {
    struct Step {
        std::string name;
        long status;
        std::optional<std::string> header;
        std::string heldToken;
        std::vector<std::string> records;
        std::string headerName = "Norvale-Cadence";
    };
    const std::vector<Step> steps = {
        {"a new tier", 200, "tier=2.1, check=300, idle=1800, usage=900", "2.1",
         {applied("0", "2.1", 300, 1800, 900, 300, 3600)}},
        {"the same token with other overrides changes nothing", 200, "tier=2.1, check=900", "2.1", {}},
        {"a 304 with a new tier is ignored", 304, "tier=3.0", "2.1", {}},
        {"a 500 with a new tier is ignored", 500, "tier=3.0", "2.1", {}},
        {"no header", 200, std::nullopt, "2.1", {}},
        {"a header without a tier", 200, "check=600", "2.1", {}},
        {"an invalid token", 200, "tier=3", "2.1", {}},
        {"the header name in any letter case, overrides below the built-in ones", 201, "tier=3.0, usage=100", "3.0",
         {applied("2.1", "3.0", 60, 600, 400, 300, 3600)}, "norvale-CADENCE"},
        {"back to the built-in tier", 200, "tier=0, check=9000", "0", {applied("3.0", "0", 60, 600, 400, 300, 3600)}},
    };
    Harness h;
    h.cloud.acceptToken("access-1");
    RemoteSyncClient& client = h.build();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        h.exchange(step.status, step.header, step.headerName);
        EXPECT_EQ(client.cadenceToken(), step.heldToken);
        EXPECT_EQ(texts(h.sink.take()), step.records);
    }
    EXPECT_EQ(client.cadenceTier(), CadenceTier::builtIn());
}

TEST(RemoteCadenceExchange, TheHeldTokenIsEchoedAndTheOverridesStayWithTheirToken) {
    Harness h;
    h.cloud.acceptToken("access-1");
    RemoteSyncClient& client = h.build();
    h.exchange(200, "tier=1.0, check=120");
    EXPECT_EQ(h.lastEchoedToken(), "0");  // the request went out before the answer named the tier
    h.exchange(200, "tier=1.0, check=600");
    EXPECT_EQ(h.lastEchoedToken(), "1.0");
    EXPECT_EQ(client.cadenceTier(), (CadenceTier{.token = "1.0", .seconds = {{"check", 120}}}));
}

TEST(RemoteCadenceExchange, TheAnswerToTheRetryAfterARefreshIsReadToo) {
    Harness h;
    h.withSink = false;  // without a sink the tier changes all the same
    RemoteSyncClient& client = h.build();
    h.cloud.acceptToken("access-2");  // the first try is refused with 401
    h.exchange(200, "tier=4.2, idle=7200");
    EXPECT_EQ(h.cloud.requests().size(), 2u);
    EXPECT_EQ(client.cadenceTier(), (CadenceTier{.token = "4.2", .seconds = {{"idle", 7200}}}));
    EXPECT_TRUE(h.sink.take().empty());
}

}  // namespace cadence_exchange_cases
}  // namespace norvale::daemon
