#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cloud/connection/pairing_flow.hpp"
#include "cloud/connection/remote_sync_device_key_proof.hpp"
#include "device_proof_verifier.hpp"
#include "../device_session_harness.hpp"
#include "pairing_endpoints.hpp"
#include "../../support/quiet_remote_sync_sink.hpp"

namespace norvale::daemon {
namespace {

using fake_cloud::Behaviour;
using testing::SessionHarness;
using Json = nlohmann::json;
using Kind = PairingOutcome::Kind;
using namespace std::chrono_literals;

const std::string claimPath = "v1/device-auth/pair/claim";
const std::string checkPath = "v1/device-auth/pair/check";

// Every pairing-status record, as "status|keyId".
class PairingRecordingSink final : public ::norvale::daemon::testing::QuietRemoteSyncSink {
public:
    void writePairingStatus(const PairingStatusRecord& record) override {
        std::lock_guard lock(mutex);
        statuses.push_back(record.status + "|" + record.keyId);
    }
    std::mutex mutex;
    std::vector<std::string> statuses;
};

// A session harness whose client records pairing statuses, and a flow over it whose clock is the
// harness's and whose pause moves that clock on.
struct PairingHarness : SessionHarness {
    PairingRecordingSink pairingSink;

    PairingHarness() { dependencies.diagnostics = &pairingSink; }

    PairingFlow flow(double timeoutSeconds = 5, std::function<bool()> cancelled = {}) {
        return PairingFlow{.client = client(),
                           .timeoutSeconds = timeoutSeconds,
                           .pollSeconds = 2,
                           .isCancelled = std::move(cancelled),
                           .now = [this] { return clock(); },
                           .sleep = [this](double seconds) {
                               advance(std::chrono::duration<double>(seconds));
                               return true;
                           }};
    }
    void scriptChecks(const std::vector<Behaviour>& answers) {
        for (const auto& answer : answers) cloud.script("POST", checkPath, answer);
    }
    std::string keyId() { return RemoteDeviceProof::keyId(keys.loadOrCreate()->publicKeyPem); }
};

// The client's own error; a transport failure shows as an http status 0 with its message.
RemoteSyncError syncErrorOf(const RemoteExchangeError& error) {
    if (const auto* own = std::get_if<RemoteSyncError>(&error)) return *own;
    return RemoteSyncError::httpStatus(0, message(error));
}

Behaviour status(std::string text) {
    return Behaviour::json(200, Json{{"status", std::move(text)}}.dump());
}
Behaviour approval(Json fields) {
    Json body = Json{{"status", "approved"}};
    body.update(fields);
    return Behaviour::json(200, body.dump());
}
const Json fullCredentials{{"device_id", "dev-9"},
                           {"access_token", "access-9"},
                           {"refresh_token", "refresh-9"},
                           {"access_token_expires_in_seconds", 3600},
                           {"refresh_token_expires_in_seconds", 86400}};

TEST(PairingFlow, TheCheckAnswersDecideTheOutcome) {
    struct Case {
        const char* name;
        std::vector<Behaviour> answers;
        PairingOutcome outcome;
        std::size_t checks;
        bool earlierCredentialStays;  // else the approval's credential is stored
    };
    Json noRefresh = fullCredentials;
    noRefresh.erase("refresh_token");
    Json emptyId = fullCredentials;
    emptyId["device_id"] = "";
    Json emptyAccess = fullCredentials;
    emptyAccess["access_token"] = "";
    Json capitals = fullCredentials;
    capitals["status"] = "APPROVED";
    const PairingOutcome paired9 = PairingOutcome::paired("dev-9");
    for (const auto& c : std::initializer_list<Case>{
             {"pending then approved", {status("pending"), approval(fullCredentials)}, paired9, 2, false},
             {"approved in capitals", {approval(capitals)}, paired9, 1, false},
             {"approved without a refresh token", {approval(noRefresh)}, PairingOutcome::of(Kind::approvedWithoutCredentials), 1, true},
             {"approved with an empty device id", {approval(emptyId)}, PairingOutcome::of(Kind::approvedWithoutCredentials), 1, true},
             {"approved with an empty access token", {approval(emptyAccess)}, PairingOutcome::of(Kind::approvedWithoutCredentials), 1, true},
             {"paired twice without a credential", {status("paired"), status("paired")}, PairingOutcome::of(Kind::expired), 2, true},
             {"paired, pending, paired keeps asking", {status("paired"), status("pending"), status("paired"), status("rejected")},
              PairingOutcome::of(Kind::stillWaiting), 3, true},
             {"a failed check leaves the paired flag", {status("paired"), Behaviour::json(503, "busy"), status("paired")},
              PairingOutcome::of(Kind::expired), 3, true},
             {"rejected", {status("rejected")}, PairingOutcome::of(Kind::rejected), 1, true},
             {"not found", {status("NOT_FOUND")}, PairingOutcome::of(Kind::expired), 1, true},
             {"an unknown status as received", {status("Frozen")}, PairingOutcome::failed("status: Frozen"), 1, true},
             {"a refusal with its body", {Behaviour::json(403, "denied")}, PairingOutcome::failed("status 403: denied"), 1, true},
             {"pending past the deadline", {status("pending"), status("pending"), status("pending"), status("pending")},
              PairingOutcome::of(Kind::stillWaiting), 3, true},
             {"paired once, then the deadline", {status("pending"), status("pending"), status("paired")},
              PairingOutcome::of(Kind::stillWaiting), 3, true},
             {"failures until the deadline", {Behaviour::json(500, "a"), Behaviour::json(502, "b"), Behaviour::json(500, "boom")},
              PairingOutcome::failed("no answer before the deadline: Remote sync HTTP 500: boom"), 3, true},
         }) {
        SCOPED_TRACE(c.name);
        PairingHarness h;
        const RemoteSyncCredentialRecord earlier{.deviceId = "dev-1", .accessToken = "access-old", .refreshToken = "refresh-old"};
        ASSERT_TRUE(h.credentials.save(earlier).has_value());
        h.scriptChecks(c.answers);

        EXPECT_EQ(h.flow(/*timeoutSeconds=*/5).wait(), c.outcome);

        EXPECT_EQ(h.requestsTo(checkPath).size(), c.checks);
        const auto stored = h.credentials.load();
        ASSERT_TRUE(stored.has_value());
        if (c.earlierCredentialStays) {
            EXPECT_EQ(*stored, earlier);
        } else {
            EXPECT_EQ(stored->deviceId, "dev-9");
            EXPECT_EQ(stored->accessToken, "access-9");
            EXPECT_EQ(stored->refreshToken, "refresh-9");
            EXPECT_EQ(stored->enrolledAtUtc, h.storedNow());
            EXPECT_EQ(stored->accessTokenExpiresAtUtc, h.storedNow() + 3600);
            EXPECT_EQ(stored->refreshTokenExpiresAtUtc, h.storedNow() + 86400);
            EXPECT_EQ(stored->lastRefreshedAtUtc, std::nullopt);
            ASSERT_TRUE(h.client().credentialEnrolledAt().has_value());
            EXPECT_NEAR(CredentialTimes::toStored(*h.client().credentialEnrolledAt()), h.storedNow(), 1e-3);
        }
    }
}

TEST(PairingFlow, PairedCountsOnlyForAUsableCredentialOfThatDevice) {
    struct Case {
        const char* name;
        RemoteSyncCredentialRecord stored;
        bool paired;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"same id in other letter case", {.deviceId = "DEV-7", .accessToken = "a", .refreshToken = ""}, true},
             {"no access token", {.deviceId = "dev-7", .accessToken = "", .refreshToken = "r"}, false},
             {"another device", {.deviceId = "dev-8", .accessToken = "a", .refreshToken = "r"}, false},
         }) {
        SCOPED_TRACE(c.name);
        PairingHarness h;
        ASSERT_TRUE(h.credentials.save(c.stored).has_value());
        h.scriptChecks({Behaviour::json(200, R"({"status":"paired","device_id":"dev-7"})"),
                        Behaviour::json(200, R"({"status":"paired","device_id":"dev-7"})")});
        EXPECT_EQ(h.flow().wait(), c.paired ? PairingOutcome::paired("dev-7") : PairingOutcome::of(Kind::expired));
        EXPECT_EQ(h.client().holdsUsableCredential("Dev-7"), c.paired);
    }
}

TEST(PairingFlow, StopsWithoutAskingWhenCancelledOrOutOfTime) {
    {
        SCOPED_TRACE("no time at all");
        PairingHarness h;
        EXPECT_EQ(h.flow(/*timeoutSeconds=*/0).wait(), PairingOutcome::of(Kind::stillWaiting));
        EXPECT_TRUE(h.cloud.requests().empty());
    }
    {
        SCOPED_TRACE("cancel asked after the pause");
        PairingHarness h;
        EXPECT_EQ(h.flow(5, [] { return true; }).wait(), PairingOutcome::of(Kind::cancelled));
        EXPECT_TRUE(h.cloud.requests().empty());
    }
    {
        SCOPED_TRACE("a stop cuts the pause short");
        PairingHarness h;
        std::stop_source stopper;
        stopper.request_stop();
        PairingFlow flow{.client = h.client(), .timeoutSeconds = 60, .pollSeconds = 30, .stop = stopper.get_token()};
        EXPECT_EQ(flow.wait(), PairingOutcome::of(Kind::cancelled));
        EXPECT_TRUE(h.cloud.requests().empty());
    }
}

TEST(PairingFlow, TheClaimSendsTheCleanedCodeAndTheRightName) {
    struct Case {
        const char* name;
        std::string code;
        std::string deviceName;
        std::string settingsName;
        std::string sentName;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"given name unchanged", " 12-34 56\t", "  Den PC ", "Kids Laptop", "  Den PC "},
             {"blank name: the settings'", "123456", " \n ", "Kids Laptop", "Kids Laptop"},
             {"blank name, none set: the host's", "12 3456", "", "", "host.local"},
         }) {
        SCOPED_TRACE(c.name);
        PairingHarness h;
        h.dependencies.options.enrollmentDeviceName = c.settingsName;
        h.cloud.script("POST", claimPath, Behaviour::json(200, R"({"claim_token":"ct-1","status":"pending"})"));
        h.scriptChecks({status("rejected")});

        EXPECT_EQ(h.flow().run(c.code, c.deviceName), PairingOutcome::of(Kind::rejected));

        const auto claims = h.requestsTo(claimPath);
        ASSERT_EQ(claims.size(), 1u);
        const Json body = Json::parse(claims[0].body);
        EXPECT_EQ(body["pairing_code"], "123456");
        EXPECT_EQ(body["device_platform"], "macos");
        EXPECT_EQ(body["device_name"], c.sentName);
        EXPECT_EQ(body["machine_name"], "kids-laptop");
        EXPECT_EQ(body["device_fingerprint"], "f1ngerprint");
        EXPECT_EQ(body["public_key_pem"], h.keys.loadOrCreate()->publicKeyPem);
    }
}

TEST(PairingFlow, AFailedClaimEndsTheRun) {
    struct Case {
        const char* name;
        std::string code;
        std::optional<Behaviour> answer;
        PairingOutcome outcome;  // failed with an empty text: any decode failure of the claim
        std::size_t claims;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"unknown code", "1234", Behaviour::json(404, R"({"error":"unknown_code"})"), PairingOutcome::of(Kind::invalidCode), 1},
             {"service failure", "1234", Behaviour::json(500, "down"), PairingOutcome::failed("claim: Remote sync HTTP 500: down"), 1},
             {"unreadable answer", "1234", Behaviour::json(200, R"({"status":"pending"})"), PairingOutcome::failed(""), 1},
             {"only blanks and hyphens", " - -\n", std::nullopt,
              PairingOutcome::failed("claim: Remote sync decode failed: Pairing code is required."), 0},
         }) {
        SCOPED_TRACE(c.name);
        PairingHarness h;
        if (c.answer) h.cloud.script("POST", claimPath, *c.answer);
        const PairingOutcome outcome = h.flow().run(c.code, "");
        if (c.outcome.kind == Kind::failed && !c.outcome.text.empty()) {
            EXPECT_EQ(outcome, c.outcome);
        } else if (c.outcome.kind != Kind::failed) {
            EXPECT_EQ(outcome, c.outcome);
        } else {
            EXPECT_EQ(outcome.kind, Kind::failed);
            EXPECT_TRUE(outcome.text.starts_with("claim: Remote sync decode failed")) << outcome.text;
        }
        EXPECT_EQ(h.requestsTo(claimPath).size(), c.claims);
        EXPECT_TRUE(h.requestsTo(checkPath).empty());
    }
}

TEST(PairingCheck, SignsWholeSecondsAndRecordsEachChangeOfStatus) {
    PairingHarness h;
    h.scriptChecks({status("pending"), status("pending"), approval(fullCredentials)});
    const auto signedAt = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'765'000'000'900));

    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.client().checkPairing(signedAt).has_value());

    const auto checks = h.requestsTo(checkPath);
    ASSERT_EQ(checks.size(), 3u);
    const Json body = Json::parse(checks[0].body);
    EXPECT_EQ(body["signed_at"], 1'765'000'000);
    EXPECT_EQ(body["public_key_pem"], h.keys.loadOrCreate()->publicKeyPem);
    EXPECT_TRUE(fake_cloud::deviceSignatureIsValid(body["public_key_pem"].get<std::string>(),
                                                   RemoteDeviceProof::buildPairingCheckMessage(1'765'000'000),
                                                   body["signature"].get<std::string>()));
    EXPECT_EQ(h.pairingSink.statuses, (std::vector<std::string>{"pending|" + h.keyId(), "approved|" + h.keyId()}));
    EXPECT_EQ(h.client().lastPairingStatus(), "approved");
}

TEST(PairingCheck, FailsClearlyWithoutAKeyOrAStore) {
    {
        SCOPED_TRACE("no device-key store");
        PairingHarness h;
        h.dependencies.deviceKeyStore = nullptr;
        EXPECT_EQ(syncErrorOf(h.client().checkPairing(h.clock()).error()), RemoteSyncError::decodeFailed(
                      "No device key store: a pairing check needs the device key."));
    }
    {
        SCOPED_TRACE("a stored key that is not base64");
        PairingHarness h;
        ASSERT_TRUE(h.keySecret->saveSecret(R"({"privateKeyRawBase64":"no*base64","publicKeyPem":"pem","createdAtUtc":1})").has_value());
        EXPECT_EQ(syncErrorOf(h.client().checkPairing(h.clock()).error()), RemoteSyncError::decodeFailed("The stored device key is not base64."));
        EXPECT_TRUE(h.cloud.requests().empty());
    }
    {
        SCOPED_TRACE("the approval cannot be stored");
        PairingHarness h;
        h.credentialSecret->failSave = true;
        h.scriptChecks({approval(fullCredentials)});
        const auto answer = h.client().checkPairing(h.clock());
        ASSERT_FALSE(answer.has_value());
        const auto* failure = std::get_if<RemoteSyncError>(&answer.error());
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->kind, RemoteSyncError::Kind::credentialNotSaved);
    }
}

TEST(PairingClaim, WithoutAKeyStoreTheConfiguredKeyIsSent) {
    PairingHarness h;
    h.dependencies.deviceKeyStore = nullptr;
    h.dependencies.options.enrollmentPublicKeyPem = "configured-pem";
    h.cloud.script("POST", claimPath, Behaviour::json(200, R"({"claim_token":"ct","status":"pending"})"));
    const auto claim = h.client().claimPairing("1-2", std::nullopt);
    ASSERT_TRUE(claim.has_value());
    EXPECT_EQ(claim->claimToken, "ct");
    EXPECT_EQ(claim->status, "pending");
    EXPECT_EQ(Json::parse(h.requestsTo(claimPath).at(0).body)["public_key_pem"], "configured-pem");
}

TEST(PairingStatusRead, EncodesTheTokenAndStoresAnApproval) {
    PairingHarness h;
    h.cloud.script("GET", "v1/device-auth/pair/{token}/status", approval(fullCredentials));
    const auto answer = h.client().pollPairingStatus(" ct 1 ", std::nullopt);
    ASSERT_TRUE(answer.has_value());
    const auto requests = h.cloud.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].target.ends_with("/v1/device-auth/pair/%20ct%201%20/status")) << requests[0].target;
    EXPECT_EQ(h.credentials.load()->deviceId, "dev-9");

    EXPECT_EQ(syncErrorOf(h.client().pollPairingStatus(" \t", std::nullopt).error()), RemoteSyncError::decodeFailed("Claim token is required."));
    h.dependencies.options.baseUrl = "";
    RemoteSyncClient unaddressed(h.dependencies);
    EXPECT_EQ(syncErrorOf(unaddressed.pollPairingStatus("ct", std::nullopt).error()), RemoteSyncError::missingBaseUrl());
    EXPECT_EQ(syncErrorOf(unaddressed.claimPairing("12", std::nullopt).error()), RemoteSyncError::missingBaseUrl());
    EXPECT_EQ(syncErrorOf(unaddressed.checkPairing(h.clock()).error()), RemoteSyncError::missingBaseUrl());
    EXPECT_EQ(h.cloud.requests().size(), 1u);
    EXPECT_EQ(unaddressed.cadenceTier(), CadenceTier::builtIn());
    EXPECT_EQ(unaddressed.lastPairingStatus(), std::nullopt);
}

TEST(PairingThroughTheService, ClaimThenSignedChecksPairTheDevice) {
    PairingHarness h;
    fake_cloud::PairingEndpoints service(h.cloud);
    service.acceptCode("123456");
    service.setClock([&h] { return h.clock(); });
    service.scriptStatuses({{"pending"}, {"approved", true}, {"paired"}});

    // The flow signs with the system's time; the service here holds it to the harness's clock.
    const auto now = std::chrono::system_clock::now();
    h.now = now;
    EXPECT_EQ(h.flow(60).run("12-34-56", ""), PairingOutcome::paired("paired-device-1"));
    const auto claims = service.claims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].publicKeyPem, h.keys.loadOrCreate()->publicKeyPem);
    EXPECT_EQ(h.credentials.load()->accessToken, claims[0].accessToken);
    EXPECT_TRUE(h.client().holdsUsableCredential("paired-device-1"));

    // "paired" afterwards finds the stored credential.
    EXPECT_EQ(h.flow(60).wait(), PairingOutcome::paired("paired-device-1"));

    struct Case {
        const char* name;
        std::chrono::seconds skew;
        long status;
    };
    for (const auto& c : std::initializer_list<Case>{{"4 minutes early", -240s, 200},
                                                     {"6 minutes late", 360s, 401},
                                                     {"6 minutes early", -360s, 401}}) {
        SCOPED_TRACE(c.name);
        const auto answer = h.client().checkPairing(now + c.skew);
        if (c.status == 200) {
            EXPECT_TRUE(answer.has_value());
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(syncErrorOf(answer.error()).statusCode, c.status);
        }
    }
}

TEST(PairingThroughTheService, AnotherKeyHasNoClaim) {
    PairingHarness h;
    fake_cloud::PairingEndpoints service(h.cloud);
    h.now = std::chrono::system_clock::now();
    EXPECT_EQ(h.flow(60).wait(), PairingOutcome::failed(R"(status 404: {"error":"claim_not_found"})"));
}

}  // namespace
}  // namespace norvale::daemon
