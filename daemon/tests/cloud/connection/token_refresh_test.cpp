#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <thread>

#include "device_proof_verifier.hpp"
#include "../device_session_harness.hpp"

namespace norvale::daemon {
namespace {

using fake_cloud::Behaviour;
using fake_cloud::DeviceAuthEndpoints;
using testing::SessionHarness;
using Session = RemoteSyncClient::Session;

const std::string tokenPath = DeviceAuthEndpoints::tokenEndpoint;
const std::string enrollPath = DeviceAuthEndpoints::enrollEndpoint;

std::string backoffText(const RefreshBackoffRecord& r) {
    const auto number = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
    return r.status + "|" + r.deviceId + "|" + std::to_string(r.consecutiveFailures) + "|" + number(r.delaySeconds) +
           "|" + number(r.statusCode) + "|" + number(r.suppressedAttempts) + "|" + number(r.outageSeconds);
}

std::vector<std::string> backoffTexts(testing::SessionRecordingSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.backoffs) out.push_back(backoffText(r));
    return out;
}

TEST(TokenRefresh, ASuccessSendsASignedRequestAndStoresTheRotatedTokens) {
    SessionHarness h;
    const Session session = h.storeDevice(120, /*withKey=*/true);
    const auto before = *h.credentials.load();

    const auto renewed = h.client().refreshSession(h.base(), session, {});

    ASSERT_TRUE(renewed.has_value());
    const auto device = *h.auth.device("dev-1");
    EXPECT_EQ(*renewed, (Session{.deviceId = "dev-1", .accessToken = device.accessToken, .refreshToken = device.refreshToken,
                                 .accessTokenExpiresAtUtc = h.clock() + std::chrono::seconds(3600)}));
    EXPECT_NE(device.refreshToken, "refresh-old");

    const auto requests = h.requestsTo(tokenPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_FALSE(requests[0].header("Norvale-Cadence-Tier").has_value());
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    const auto body = nlohmann::ordered_json::parse(requests[0].body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : body.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"device_id", "proof_signature", "refresh_token"}));
    EXPECT_EQ(body["device_id"], "dev-1");
    EXPECT_EQ(body["refresh_token"], "refresh-old");
    EXPECT_EQ(body["proof_signature"].get<std::string>().size(), 88u);

    EXPECT_EQ(*h.credentials.load(),
              (RemoteSyncCredentialRecord{.deviceId = "dev-1",
                                          .accessToken = device.accessToken,
                                          .accessTokenExpiresAtUtc = h.storedNow() + 3600,
                                          .refreshToken = device.refreshToken,
                                          .refreshTokenExpiresAtUtc = h.storedNow() + 30 * 24 * 3600,
                                          .enrolledAtUtc = before.enrolledAtUtc,
                                          .lastRefreshedAtUtc = h.storedNow()}));
    EXPECT_EQ(h.sink.refreshes, (std::vector<std::string>{"refreshed|dev-1|-|-"}));
    EXPECT_TRUE(h.sink.backoffs.empty()) << "a success after no failure reports no backoff";
}

TEST(TokenRefresh, WithoutADeviceKeyTheRequestCarriesNoProof) {
    SessionHarness h;
    h.dependencies.deviceKeyStore = nullptr;
    const Session session = h.storeDevice(std::nullopt);
    ASSERT_TRUE(h.client().refreshSession(h.base(), session, {}).has_value());
    const auto requests = h.requestsTo(tokenPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, R"({"device_id":"dev-1","refresh_token":"refresh-old"})");
}

TEST(TokenRefresh, TheAnswerDecidesTheNewSessionAndTheStoredCredential) {
    struct Case {
        const char* name;
        std::string answer;
        std::string refreshToken;                 // of the new session and the record
        std::optional<double> accessExpiresIn;    // seconds after now
        std::optional<double> refreshExpiresIn;   // seconds after now; the stored one is 7 days
    };
    for (const auto& c : std::initializer_list<Case>{
             {"full", R"({"access_token":"a2","access_token_expires_in_seconds":900,"refresh_token":"r2","refresh_token_expires_in_seconds":60})",
              "r2", 900, 60},
             {"no refresh token keeps the old one", R"({"access_token":"a2","access_token_expires_in_seconds":900})",
              "refresh-old", 900, 7 * 86400},
             {"an empty refresh token keeps the old one", R"({"access_token":"a2","refresh_token":""})", "refresh-old",
              std::nullopt, 7 * 86400},
             {"zero lifetimes give one second", R"({"access_token":"a2","access_token_expires_in_seconds":0,"refresh_token_expires_in_seconds":0})",
              "refresh-old", 1, 1},
             {"negative lifetimes give one second", R"({"access_token":"a2","access_token_expires_in_seconds":-40,"extra":[1]})",
              "refresh-old", 1, 7 * 86400},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        const Session session = h.storeDevice(60);
        auto stored = *h.credentials.load();
        stored.refreshTokenExpiresAtUtc = h.storedNow() + 7 * 86400;
        ASSERT_TRUE(h.credentials.save(stored).has_value());
        h.cloud.script("POST", tokenPath, Behaviour::json(200, c.answer));

        const auto renewed = h.client().refreshSession(h.base(), session, {});

        ASSERT_TRUE(renewed.has_value());
        EXPECT_EQ(renewed->accessToken, "a2");
        EXPECT_EQ(renewed->refreshToken, c.refreshToken);
        const auto expiry = c.accessExpiresIn ? std::optional(h.clock() + std::chrono::seconds(static_cast<int>(*c.accessExpiresIn)))
                                              : std::nullopt;
        EXPECT_EQ(renewed->accessTokenExpiresAtUtc, expiry);
        const auto record = *h.credentials.load();
        EXPECT_EQ(record.accessToken, "a2");
        EXPECT_EQ(record.refreshToken, c.refreshToken);
        EXPECT_EQ(record.accessTokenExpiresAtUtc,
                  c.accessExpiresIn ? std::optional(h.storedNow() + *c.accessExpiresIn) : std::nullopt);
        EXPECT_EQ(record.refreshTokenExpiresAtUtc,
                  c.refreshExpiresIn ? std::optional(h.storedNow() + *c.refreshExpiresIn) : std::nullopt);
        EXPECT_EQ(record.enrolledAtUtc, stored.enrolledAtUtc);
        EXPECT_EQ(record.lastRefreshedAtUtc, h.storedNow());
    }
}

// Holds every token request until `release` is set; counts the 401 answers it passed on.
class HoldingHttpClient final : public platform::HttpClient {
public:
    explicit HoldingHttpClient(platform::HttpClient& inner) : inner_(inner) {}
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request,
                                                                    std::stop_token stop) override {
        if (request.url.ends_with("/" + tokenPath)) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return rejected_ >= holdUntilRejected; });
        }
        auto answer = inner_.send(request, stop);
        if (answer && answer->status == 401) {
            std::lock_guard lock(mutex_);
            ++rejected_;
            changed_.notify_all();
        }
        return answer;
    }
    int holdUntilRejected = 2;

private:
    platform::HttpClient& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int rejected_ = 0;
};

TEST(TokenRefresh, TwoCallersMeetingA401ShareOneRefresh) {
    SessionHarness h;
    HoldingHttpClient holding(h.http);
    h.dependencies.http = &holding;
    const Session stored = h.storeDevice(3600);
    h.cloud.revokeToken("access-old");
    const std::string syncCheck = "v1/devices/dev-1/sync-check";
    h.cloud.set("GET", syncCheck, Behaviour::json(200, R"({"ok":true})"));
    auto& client = h.client();

    Session first = stored;
    Session second = stored;
    std::expected<RemoteSyncClient::Answer, RemoteExchangeError> firstAnswer, secondAnswer;
    std::thread a([&] { firstAnswer = client.sendAuthenticated(h.base(), first, "GET", syncCheck, std::nullopt); });
    std::thread b([&] { secondAnswer = client.sendAuthenticated(h.base(), second, "GET", syncCheck, std::nullopt); });
    a.join();
    b.join();

    EXPECT_EQ(h.requestsTo(tokenPath).size(), 1u);
    EXPECT_EQ(h.auth.refreshes(), 1);
    ASSERT_TRUE(firstAnswer.has_value());
    ASSERT_TRUE(secondAnswer.has_value());
    EXPECT_EQ(firstAnswer->status, 200);
    EXPECT_EQ(secondAnswer->status, 200);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.accessToken, h.auth.device("dev-1")->accessToken);
    EXPECT_EQ(h.requestsTo(syncCheck).size(), 4u);
}

// Holds every token request until the test releases it, and says when one is held.
class LatchingHttpClient final : public platform::HttpClient {
public:
    explicit LatchingHttpClient(platform::HttpClient& inner) : inner_(inner) {}
    std::expected<platform::HttpResponse, platform::HttpError> send(const platform::HttpRequest& request,
                                                                    std::stop_token stop) override {
        if (request.url.ends_with("/" + tokenPath)) {
            std::unique_lock lock(mutex_);
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
        }
        return inner_.send(request, stop);
    }
    void awaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    platform::HttpClient& inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool released_ = false;
};

TEST(TokenRefresh, AStoppedCallerLeavesTheSharedRefreshAtOnce) {
    SessionHarness h;
    LatchingHttpClient latching(h.http);
    h.dependencies.http = &latching;
    const Session session = h.storeDevice(60);
    auto& client = h.client();

    std::optional<Session> first;
    std::thread runner([&] { first = client.refreshSession(h.base(), session, {}); });
    latching.awaitHeld();
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(client.refreshSession(h.base(), session, stop.get_token()), std::nullopt);
    latching.release();
    runner.join();

    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->accessToken, h.auth.device("dev-1")->accessToken);
    EXPECT_EQ(h.requestsTo(tokenPath).size(), 1u);
}

TEST(TokenRefresh, ANewerStoredCredentialIsAdoptedWithoutARequest) {
    struct Case {
        const char* name;
        std::string storedDevice;
        std::string storedAccess;
        std::string storedRefresh;
        std::string sessionRefresh;
        bool adopted;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"another refresh token", "dev-1", "access-newer", "refresh-newer", "refresh-old", true},
             {"the same refresh token", "dev-1", "access-newer", "refresh-old", "refresh-old", false},
             {"an empty stored access token", "dev-1", "", "refresh-newer", "refresh-old", false},
             {"another device", "dev-2", "access-newer", "refresh-newer", "refresh-old", false},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        h.storeDevice(std::nullopt);
        ASSERT_TRUE(h.credentials
                        .save({.deviceId = c.storedDevice, .accessToken = c.storedAccess,
                               .accessTokenExpiresAtUtc = h.storedNow() + 500, .refreshToken = c.storedRefresh})
                        .has_value());
        const Session session{.deviceId = "dev-1", .accessToken = "access-old", .refreshToken = c.sessionRefresh,
                              .accessTokenExpiresAtUtc = std::nullopt};

        const auto result = h.client().refreshSession(h.base(), session, {});

        EXPECT_EQ(h.requestsTo(tokenPath).size(), c.adopted ? 0u : 1u);
        if (c.adopted) {
            EXPECT_EQ(result, (Session{.deviceId = "dev-1", .accessToken = "access-newer", .refreshToken = "refresh-newer",
                                       .accessTokenExpiresAtUtc = CredentialTimes::fromStored(h.storedNow() + 500)}));
            EXPECT_TRUE(h.sink.refreshes.empty());
            EXPECT_TRUE(h.sink.backoffs.empty());
            EXPECT_EQ(h.client().refreshBackoff().consecutiveFailures(), 0);
        }
    }
}

TEST(TokenRefresh, OnlyATimeOutOrALostConnectionMayHaveReachedTheService) {
    struct Case {
        RemoteExchangeError error;
        bool mayHaveReached;
    };
    for (const auto& c : std::initializer_list<Case>{
             {platform::HttpError{"timed_out", "t"}, true},
             {platform::HttpError{"connection_lost", "l"}, true},
             {platform::HttpError{"connect_failed", "c"}, false},
             {platform::HttpError{"cancelled", "x"}, false},
             {platform::HttpError{"not_http", "n"}, false},
             {platform::HttpError{"transfer_failed", "f"}, false},
             {platform::HttpError{"body_too_large", "b"}, false},
             {RemoteSyncError::decodeFailed("non-http response"), false},
             {RemoteSyncError::httpStatus(504, "gateway timeout"), false},
         }) {
        SCOPED_TRACE(message(c.error));
        EXPECT_EQ(RemoteSyncClient::mayHaveReachedServer(c.error), c.mayHaveReached);
    }
}

TEST(TokenRefresh, ALostAnswerIsTriedAgainAfterFiveTenAndTwentySeconds) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    h.cloud.set("POST", tokenPath, Behaviour::dropping());

    EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());

    EXPECT_EQ(h.requestsTo(tokenPath).size(), 4u);
    EXPECT_EQ(h.sleeps, (std::vector<double>{5, 10, 20}));
    EXPECT_EQ(h.sink.refreshes, std::vector<std::string>(4, "no_answer|dev-1|-|-"));
    EXPECT_EQ(backoffTexts(h.sink), (std::vector<std::string>{"engaged|dev-1|1|2.500000|-|-|-"}));
}

TEST(TokenRefresh, NoRetryStartsNinetySecondsAfterTheFirstAttempt) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    h.cloud.set("POST", tokenPath, Behaviour::dropping());
    h.onSleep = [&](double) { h.advance(std::chrono::seconds(90)); };

    EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());

    EXPECT_EQ(h.requestsTo(tokenPath).size(), 1u);
    EXPECT_EQ(h.sleeps, (std::vector<double>{5}));
    EXPECT_EQ(h.sink.refreshes, (std::vector<std::string>{"no_answer|dev-1|-|-"}));
    EXPECT_EQ(backoffTexts(h.sink), (std::vector<std::string>{"engaged|dev-1|1|2.500000|-|-|-"}));
}

TEST(TokenRefresh, AStopDuringTheWaitSendsNoFurtherRetry) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    h.cloud.set("POST", tokenPath, Behaviour::dropping());
    std::stop_source stop;
    h.onSleep = [&](double) { stop.request_stop(); };

    EXPECT_FALSE(h.client().refreshSession(h.base(), session, stop.get_token()).has_value());

    EXPECT_EQ(h.requestsTo(tokenPath).size(), 1u);
    EXPECT_EQ(h.sleeps, (std::vector<double>{5}));
    EXPECT_EQ(h.sink.backoffs.size(), 1u);
}

TEST(TokenRefresh, ALostAnswerFollowedByAnAnswerStopsRetrying) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    h.cloud.script("POST", tokenPath, Behaviour::dropping());
    h.cloud.script("POST", tokenPath, Behaviour::json(503, "{}"));

    EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());

    EXPECT_EQ(h.requestsTo(tokenPath).size(), 2u);
    EXPECT_EQ(h.sink.refreshes, (std::vector<std::string>{"no_answer|dev-1|-|-", "failed|dev-1|-|503"}));
    EXPECT_EQ(backoffTexts(h.sink), (std::vector<std::string>{"engaged|dev-1|1|2.500000|503|-|-"}));
}

TEST(TokenRefresh, RepeatedFailuresBackOffAndTheFirstSuccessClearsIt) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    auto& client = h.client();
    std::vector<double> delays;
    for (int i = 0; i < 8; ++i) {
        h.cloud.script("POST", tokenPath, Behaviour::json(500, "{}"));
        ASSERT_FALSE(client.refreshSession(h.base(), session, {}).has_value());
        delays.push_back(*h.sink.backoffs.back().delaySeconds);
        // Suppressed while the backoff holds: nothing is sent.
        const auto sent = h.requestsTo(tokenPath).size();
        for (int s = 0; s < 3; ++s) EXPECT_FALSE(client.refreshSession(h.base(), session, {}).has_value());
        EXPECT_EQ(h.requestsTo(tokenPath).size(), sent);
        h.advance(std::chrono::duration<double>(delays.back()));
    }
    EXPECT_EQ(delays, (std::vector<double>{2.5, 5, 10, 20, 40, 80, 150, 150}));
    EXPECT_EQ(h.requestsTo(tokenPath).size(), 8u);
    EXPECT_EQ(h.sink.backoffs.back().statusCode, 500);
    EXPECT_EQ(h.sink.backoffs.back().consecutiveFailures, 8);

    ASSERT_TRUE(client.refreshSession(h.base(), session, {}).has_value());
    EXPECT_EQ(backoffText(h.sink.backoffs.back()), "cleared|dev-1|8|-|-|24|457.500000");
    EXPECT_EQ(h.sink.refreshes.back(), "refreshed|dev-1|-|-");
}

TEST(TokenRefresh, ARefusedRefreshTokenReEnrollsAtMostOnceAMinute) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    const auto refuse = [&] { h.cloud.script("POST", tokenPath, Behaviour::json(401, R"({"error":"key_rotated"})")); };

    refuse();
    const auto recovered = h.client().refreshSession(h.base(), session, {});
    ASSERT_TRUE(recovered.has_value());
    EXPECT_EQ(recovered->deviceId, "device-1");
    EXPECT_EQ(h.credentials.load()->deviceId, "device-1");

    h.advance(std::chrono::seconds(30));
    refuse();
    EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());
    EXPECT_EQ(h.requestsTo(enrollPath).size(), 1u);

    h.advance(std::chrono::seconds(31));
    refuse();
    ASSERT_TRUE(h.client().refreshSession(h.base(), session, {}).has_value());
    EXPECT_EQ(h.requestsTo(enrollPath).size(), 2u);

    EXPECT_EQ(h.sink.refreshes, std::vector<std::string>(3, "denied|dev-1|true|-"));
    EXPECT_EQ(h.sink.enrollments, (std::vector<std::string>{"enrolled|device-1|2|enrollment_code|true|-",
                                                            "enrolled|device-2|2|enrollment_code|true|-"}));
    EXPECT_EQ(backoffTexts(h.sink), (std::vector<std::string>{"engaged|dev-1|1|2.500000|401|-|-",
                                                              "cleared|device-2|1|-|-|0|31.000000"}));
}

TEST(TokenRefresh, KeyRotatedIsTheQuotedWordOnly) {
    struct Case {
        std::string body;
        bool keyRotated;
    };
    for (const auto& c : std::initializer_list<Case>{
             {R"({"error":"key_rotated"})", true},
             {R"({"error":"invalid","detail":"key_rotated"})", true},
             {"key_rotated", false},
             {R"({"error":"KEY_ROTATED"})", false},
             {"\xff\"key_rotated\"", false},
             {"", false},
         }) {
        SCOPED_TRACE(c.body);
        SessionHarness h;
        h.dependencies.options.enrollmentCode.clear();  // no re-enrollment
        const Session session = h.storeDevice(60);
        h.cloud.script("POST", tokenPath, Behaviour::json(401, c.body));
        EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());
        EXPECT_EQ(h.sink.refreshes,
                  (std::vector<std::string>{std::string("denied|dev-1|") + (c.keyRotated ? "true" : "false") + "|-"}));
        EXPECT_TRUE(h.requestsTo(enrollPath).empty());
    }
}

TEST(TokenRefresh, AFailedRefreshKeepsTheStoredCredential) {
    struct Case {
        const char* name;
        std::function<void(SessionHarness&)> arrange;
        std::vector<std::string> refreshRecords;
        std::optional<std::int64_t> backoffStatus;
    };
    const auto scripted = [](long status, std::string body) {
        return [=](SessionHarness& h) { h.cloud.script("POST", tokenPath, Behaviour::json(status, body)); };
    };
    for (const auto& c : std::initializer_list<Case>{
             {"server error", scripted(503, "busy"), {"failed|dev-1|-|503"}, 503},
             {"not found", scripted(404, R"({"error":"nope"})"), {"failed|dev-1|-|404"}, 404},
             {"malformed success", scripted(200, R"({"refresh_token":"r2"})"), {}, 200},
             {"success that is not JSON", scripted(200, "<html>"), {}, 200},
             {"denied and the enrollment refused",
              [](SessionHarness& h) {
                  h.cloud.script("POST", tokenPath, Behaviour::json(401, "{}"));
                  h.cloud.script("POST", enrollPath, Behaviour::json(403, R"({"error":"refused"})"));
              },
              {"denied|dev-1|false|-"}, 401},
             {"success that cannot be saved",
              [](SessionHarness& h) { h.credentialSecret->failSave = true; }, {}, 200},
             {"an answer that is not HTTP",
              [](SessionHarness& h) { h.cloud.script("POST", tokenPath, Behaviour::garbled()); }, {}, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        const Session session = h.storeDevice(60, /*withKey=*/true);
        const auto before = h.credentials.load();
        c.arrange(h);

        EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());

        EXPECT_EQ(h.credentials.load(), before);
        EXPECT_EQ(h.sink.refreshes, c.refreshRecords);
        ASSERT_EQ(h.sink.backoffs.size(), 1u);
        EXPECT_EQ(h.sink.backoffs[0].status, "engaged");
        EXPECT_EQ(h.sink.backoffs[0].statusCode, c.backoffStatus);
        EXPECT_EQ(h.requestsTo(tokenPath).size(), 1u) << "only a possibly lost answer is tried again";
    }
}

TEST(TokenRefresh, AfterTheGateIsDrainedNothingIsSentAndItCountsAsAFailure) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    h.exchanges.drain(std::chrono::seconds(0));

    EXPECT_FALSE(h.client().refreshSession(h.base(), session, {}).has_value());

    EXPECT_TRUE(h.cloud.requests().empty());
    EXPECT_TRUE(h.sink.refreshes.empty());
    EXPECT_EQ(backoffTexts(h.sink), (std::vector<std::string>{"engaged|dev-1|1|2.500000|-|-|-"}));
}

TEST(TokenRefresh, AnExchangeHoldsTheGateUntilItsCredentialIsSaved) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    // The drain comes while the credential is being saved: it must wait for the save.
    class DrainingOnSave final : public RemoteSyncSecretProtector {
    public:
        DrainingOnSave(std::shared_ptr<RemoteSyncSecretProtector> inner, TokenExchangeGate& gate)
            : inner_(std::move(inner)), gate_(gate) {}
        std::expected<std::optional<std::string>, SecretProtectorError> loadSecret() override { return inner_->loadSecret(); }
        std::expected<void, SecretProtectorError> saveSecret(std::string_view value) override {
            std::thread drainer([&] { outcome = gate_.drain(std::chrono::seconds(0)); });
            drainer.join();
            return inner_->saveSecret(value);
        }
        std::expected<void, SecretProtectorError> deleteSecret() override { return inner_->deleteSecret(); }
        std::optional<TokenExchangeDrainOutcome> outcome;

    private:
        std::shared_ptr<RemoteSyncSecretProtector> inner_;
        TokenExchangeGate& gate_;
    };
    auto protector = std::make_shared<DrainingOnSave>(h.credentialSecret, h.exchanges);
    RemoteSyncCredentialStore store(h.root.path() / "plain.json", h.root.path(), protector);
    h.dependencies.credentialStore = &store;

    ASSERT_TRUE(h.client().refreshSession(h.base(), session, {}).has_value());
    EXPECT_EQ(protector->outcome, TokenExchangeDrainOutcome::expired) << "the exchange was still in the gate";
}

TEST(TokenRefresh, ACallerAlreadyStoppedGetsNoneAndNothingIsSent) {
    SessionHarness h;
    const Session session = h.storeDevice(60);
    std::stop_source stop;
    stop.request_stop();

    EXPECT_FALSE(h.client().refreshSession(h.base(), session, stop.get_token()).has_value());

    EXPECT_TRUE(h.cloud.requests().empty());
    EXPECT_TRUE(h.sink.backoffs.empty());
}

TEST(TokenRefresh, AnAuthenticatedRequestRefreshesOnceAndRetriesWithTheNewToken) {
    SessionHarness h;
    Session session = h.storeDevice(3600);
    h.cloud.revokeToken("access-old");
    const std::string usage = "v1/devices/dev-1/usage";
    h.cloud.set("POST", usage, Behaviour::json(201, "{}"));

    const auto answer = h.client().sendAuthenticated(h.base(), session, "POST", usage, R"({"a":1})");

    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(session.accessToken, h.auth.device("dev-1")->accessToken);
    const auto sent = h.requestsTo(usage);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + session.accessToken);
    EXPECT_EQ(sent[1].body, R"({"a":1})");

    // A refresh that fails turns the 401 into the client's error.
    h.cloud.revokeToken(session.accessToken);
    h.advance(std::chrono::hours(1));
    h.cloud.script("POST", tokenPath, Behaviour::json(500, "{}"));
    const auto failed = h.client().sendAuthenticated(h.base(), session, "POST", usage, R"({"a":1})");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(message(failed.error()), "Remote sync HTTP 401: access token rejected and refresh failed");
}

}  // namespace
}  // namespace norvale::daemon
