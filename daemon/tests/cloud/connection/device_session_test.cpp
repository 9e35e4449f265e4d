#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../device_session_harness.hpp"

namespace norvale::daemon {
namespace {

using fake_cloud::Behaviour;
using fake_cloud::DeviceAuthEndpoints;
using testing::SessionHarness;
using Session = RemoteSyncClient::Session;

const std::string enrollPath = DeviceAuthEndpoints::enrollEndpoint;
const std::string tokenEndpointPath = DeviceAuthEndpoints::tokenEndpoint;

TEST(DeviceSession, AStoredCredentialIsRenewedWhenItsTokenIsDue) {
    enum class Outcome { stored, renewed, none };
    struct Case {
        const char* name;
        std::string refreshToken;
        std::optional<double> expiresIn;  // seconds after now
        bool refreshFails;
        Outcome outcome;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"20 minutes left", "refresh-old", 1200, false, Outcome::stored},
             {"5 minutes left", "refresh-old", 300, false, Outcome::renewed},
             {"exactly the margin left", "refresh-old", 600, false, Outcome::renewed},
             {"no known expiry", "refresh-old", std::nullopt, false, Outcome::renewed},
             {"no refresh token, 1 minute left", "", 60, false, Outcome::stored},
             {"no refresh token, already expired", "", -60, false, Outcome::stored},
             {"refresh fails, 2 minutes left", "refresh-old", 120, true, Outcome::stored},
             {"refresh fails, 20 seconds left", "refresh-old", 20, true, Outcome::none},
             {"refresh fails, 30 seconds left", "refresh-old", 30, true, Outcome::none},
             {"refresh fails, no known expiry", "refresh-old", std::nullopt, true, Outcome::none},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        Session stored = h.storeDevice(c.expiresIn);
        auto record = *h.credentials.load();
        record.refreshToken = c.refreshToken;
        stored.refreshToken = c.refreshToken;
        ASSERT_TRUE(h.credentials.save(record).has_value());
        if (c.refreshFails) h.cloud.set("POST", tokenEndpointPath, Behaviour::json(503, "{}"));

        const auto resolved = h.client().resolveSession(/*allowEnrollment=*/true);

        ASSERT_TRUE(resolved.has_value());
        const bool renews = c.outcome == Outcome::renewed || c.refreshFails;
        EXPECT_EQ(h.requestsTo(tokenEndpointPath).size(), renews ? 1u : 0u);
        EXPECT_TRUE(h.requestsTo(enrollPath).empty()) << "a stored credential is never replaced by enrolling";
        switch (c.outcome) {
            case Outcome::stored: EXPECT_EQ(*resolved, stored); break;
            case Outcome::renewed:
                ASSERT_TRUE(resolved->has_value());
                EXPECT_EQ((*resolved)->accessToken, h.auth.device("dev-1")->accessToken);
                EXPECT_NE((*resolved)->refreshToken, "refresh-old");
                break;
            case Outcome::none: EXPECT_EQ(*resolved, std::nullopt); break;
        }
    }
}

TEST(DeviceSession, WithoutAUsableCredentialTheSettingsSessionOrEnrollmentServes) {
    struct Case {
        const char* name;
        std::optional<RemoteSyncCredentialRecord> stored;
        bool settingsSession;
        bool allowEnrollment;
        const char* deviceId;  // of the resolved session; none when empty
        bool enrolls;
    };
    const RemoteSyncCredentialRecord noAccess{.deviceId = "dev-9", .accessToken = "", .refreshToken = "r"};
    const RemoteSyncCredentialRecord noDevice{.deviceId = "", .accessToken = "a", .refreshToken = "r"};
    for (const auto& c : std::initializer_list<Case>{
             {"settings session", std::nullopt, true, true, "dev-settings", false},
             {"credential without access token", noAccess, true, false, "dev-settings", false},
             {"credential without device id", noDevice, true, false, "dev-settings", false},
             {"nothing, enrollment not allowed", std::nullopt, false, false, "", false},
             {"nothing, enrollment allowed", std::nullopt, false, true, "device-1", true},
             {"unusable credential, enrollment allowed", noAccess, false, true, "device-1", true},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        if (c.settingsSession) {
            h.dependencies.options.deviceId = "dev-settings";
            h.dependencies.options.accessToken = "access-settings";
        }
        if (c.stored) {
            ASSERT_TRUE(h.credentials.save(*c.stored).has_value());
        }

        const auto resolved = h.client().resolveSession(c.allowEnrollment);

        ASSERT_TRUE(resolved.has_value());
        if (*c.deviceId == '\0') {
            EXPECT_EQ(*resolved, std::nullopt);
        } else {
            ASSERT_TRUE(resolved->has_value());
            EXPECT_EQ((*resolved)->deviceId, c.deviceId);
        }
        if (c.settingsSession) {
            EXPECT_EQ(*resolved, (Session{.deviceId = "dev-settings", .accessToken = "access-settings",
                                          .refreshToken = "", .accessTokenExpiresAtUtc = std::nullopt}));
        }
        EXPECT_EQ(h.requestsTo(enrollPath).size(), c.enrolls ? 1u : 0u);
        EXPECT_EQ(h.cloud.requests().size(), c.enrolls ? 1u : 0u);
    }
}

// The document's keys, in the writer's (sorted) order.
std::vector<std::string> keysOf(const std::string& body) {
    const auto document = nlohmann::ordered_json::parse(body);
    std::vector<std::string> keys;
    for (const auto& [key, value] : document.items()) keys.push_back(key);
    return keys;
}

TEST(Enrollment, SendsTheConfiguredDeviceInOneDocument) {
    SessionHarness h;
    h.dependencies.options.enrollmentAccountEmail = "parent@example.com";  // the code wins

    const auto enrolled = h.client().enroll();

    ASSERT_TRUE(enrolled.has_value());
    const auto requests = h.requestsTo(enrollPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].header("Authorization").has_value());
    EXPECT_FALSE(requests[0].header("Norvale-Cadence-Tier").has_value());
    EXPECT_EQ(requests[0].header("User-Agent"), "session-tests/1.0");
    const std::string pem = h.keys.load()->publicKeyPem;
    ASSERT_FALSE(pem.empty()) << "enrolling creates the device key";
    EXPECT_EQ(requests[0].body,
              R"({"child_windows_sids":["1001","1002"],"day_reset_seconds":16200,"device_name":"Kids Laptop",)"
              R"("device_platform":"macos","enrollment_code":"CODE-1","machine_fingerprint":"f1ngerprint",)"
              R"("machine_name":"kids-laptop","public_key_pem":)" + nlohmann::json(pem).dump() +
                  R"(,"utc_offset_minutes":60})");
    EXPECT_EQ(h.auth.device("device-1")->publicKeyPem, pem);
    EXPECT_EQ(h.sink.enrollments, (std::vector<std::string>{"enrolled|device-1|2|enrollment_code|true|-"}));
}

TEST(Enrollment, TheDocumentFollowsTheSettings) {
    struct Case {
        const char* name;
        std::function<void(SessionHarness&)> arrange;
        std::vector<std::string> keys;
        std::map<std::string, nlohmann::json> values;
        std::string record;
    };
    const std::vector<std::string> byEmail{"account_email",       "child_windows_sids", "day_reset_seconds",
                                           "device_name",         "device_platform",    "machine_fingerprint",
                                           "machine_name",        "public_key_pem",     "utc_offset_minutes"};
    const std::vector<std::string> withoutFingerprint{"child_windows_sids", "day_reset_seconds", "device_name",
                                                      "device_platform",    "enrollment_code",   "machine_name",
                                                      "public_key_pem",     "utc_offset_minutes"};
    for (const auto& c : std::initializer_list<Case>{
             {"only an e-mail",
              [](SessionHarness& h) {
                  h.dependencies.options.enrollmentCode.clear();
                  h.dependencies.options.enrollmentAccountEmail = "parent@example.com";
                  h.auth.acceptAccountEmail("parent@example.com");
              },
              byEmail,
              {{"account_email", "parent@example.com"}},
              "enrolled|device-1|2|account_email|true|-"},
             {"empty names take the host name, no children, no fingerprint, a zone west of UTC",
              [](SessionHarness& h) {
                  h.dependencies.options.enrollmentDeviceName.clear();
                  h.dependencies.options.enrollmentMachineName.clear();
                  h.dependencies.options.enrollmentChildWindowsSids.clear();
                  h.dependencies.machineFingerprint = [] { return std::optional<std::string>(); };
                  static const testing::FixedOffset west(-(5 * 3600 + 59));
                  h.dependencies.localTimeOffset = &west;
                  h.dependencies.dayResetTimeLocal = "not a time";
              },
              withoutFingerprint,
              {{"device_name", "host.local"}, {"machine_name", "host.local"}, {"child_windows_sids", nlohmann::json::array()},
               {"utc_offset_minutes", -300}, {"day_reset_seconds", 0}},
              "enrolled|device-1|0|enrollment_code|true|-"},
             {"no key store: the configured key",
              [](SessionHarness& h) {
                  h.dependencies.deviceKeyStore = nullptr;
                  h.dependencies.options.enrollmentPublicKeyPem = "CONFIGURED PEM";
              },
              {},
              {{"public_key_pem", "CONFIGURED PEM"}},
              "enrolled|device-1|2|enrollment_code|true|-"},
             {"a key that cannot be stored: the configured key, here empty",
              [](SessionHarness& h) { h.keySecret->failSave = true; },
              {},
              {{"public_key_pem", ""}},
              "enrolled|device-1|2|enrollment_code|false|-"},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        c.arrange(h);
        ASSERT_TRUE(h.client().enroll().has_value());
        const auto requests = h.requestsTo(enrollPath);
        ASSERT_EQ(requests.size(), 1u);
        const auto body = nlohmann::json::parse(requests[0].body);
        if (!c.keys.empty()) {
            EXPECT_EQ(keysOf(requests[0].body), c.keys);
        }
        for (const auto& [key, value] : c.values) EXPECT_EQ(body.at(key), value) << key;
        EXPECT_EQ(h.sink.enrollments, (std::vector<std::string>{c.record}));
    }
}

TEST(Enrollment, TheStoredCredentialComesFromTheAnswerAndOneReadingOfTheClock) {
    struct Case {
        const char* name;
        std::string answer;
        RemoteSyncCredentialRecord record;  // times relative to now (0)
        std::optional<double> sessionExpiresIn;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"full",
              R"({"device_id":"d-7","access_token":"a","access_token_expires_in_seconds":3600,"refresh_token":"r",)"
              R"("refresh_token_expires_in_seconds":86400,"ignored":{"x":1}})",
              {.deviceId = "d-7", .accessToken = "a", .accessTokenExpiresAtUtc = 3600, .refreshToken = "r",
               .refreshTokenExpiresAtUtc = 86400, .enrolledAtUtc = 0},
              3600},
             {"no refresh token, no lifetimes", R"({"device_id":"d-7","access_token":"a"})",
              {.deviceId = "d-7", .accessToken = "a", .refreshToken = "", .enrolledAtUtc = 0},
              std::nullopt},
             {"zero and negative lifetimes give one second",
              R"({"device_id":"d-7","access_token":"a","access_token_expires_in_seconds":0,"refresh_token":"r",)"
              R"("refresh_token_expires_in_seconds":-5})",
              {.deviceId = "d-7", .accessToken = "a", .accessTokenExpiresAtUtc = 1, .refreshToken = "r",
               .refreshTokenExpiresAtUtc = 1, .enrolledAtUtc = 0},
              1},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        h.cloud.script("POST", enrollPath, Behaviour::json(200, c.answer));

        const auto enrolled = h.client().enroll();

        ASSERT_TRUE(enrolled.has_value());
        const auto now = h.storedNow();
        const auto shifted = [&](std::optional<double> t) { return t ? std::optional(*t + now) : std::nullopt; };
        RemoteSyncCredentialRecord expected = c.record;
        expected.accessTokenExpiresAtUtc = shifted(c.record.accessTokenExpiresAtUtc);
        expected.refreshTokenExpiresAtUtc = shifted(c.record.refreshTokenExpiresAtUtc);
        expected.enrolledAtUtc = shifted(c.record.enrolledAtUtc);
        EXPECT_EQ(h.credentials.load(), expected);
        const auto expiry = c.sessionExpiresIn
                                ? std::optional(h.clock() + std::chrono::seconds(static_cast<int>(*c.sessionExpiresIn)))
                                : std::nullopt;
        EXPECT_EQ(*enrolled, (Session{.deviceId = "d-7", .accessToken = "a", .refreshToken = c.record.refreshToken,
                                      .accessTokenExpiresAtUtc = expiry}));
        if (c.record.refreshToken.empty()) {
            EXPECT_FALSE(RemoteSyncClient::shouldRefreshAccessToken(**enrolled, h.clock()))
                << "a session without a refresh token is never refreshed";
        }
    }
}

TEST(Enrollment, FailuresStoreNothingAndReportAsTheServiceSaid) {
    struct Case {
        const char* name;
        std::function<void(SessionHarness&)> arrange;
        std::string error;
        std::vector<std::string> records;
    };
    const std::string conflict = R"({"error":"device_exists","detail":"already enrolled"})";
    for (const auto& c : std::initializer_list<Case>{
             {"refused", [&](SessionHarness& h) { h.cloud.script("POST", enrollPath, Behaviour::json(409, conflict)); },
              "Remote sync HTTP 409: " + conflict, {"failed|-|-|-|-|409"}},
             {"unknown code", [](SessionHarness& h) { h.dependencies.options.enrollmentCode = "WRONG"; },
              R"(Remote sync HTTP 403: {"error":"enrollment_refused"})", {"failed|-|-|-|-|403"}},
             {"refusal that is not text",
              [](SessionHarness& h) { h.cloud.script("POST", enrollPath, Behaviour::json(500, "\xc3\x28")); },
              "Remote sync HTTP 500: ", {"failed|-|-|-|-|500"}},
             {"unreadable success",
              [](SessionHarness& h) { h.cloud.script("POST", enrollPath, Behaviour::json(200, R"({"device_id":"d"})")); },
              "", {}},
             {"credential not saved", [](SessionHarness& h) { h.credentialSecret->failSave = true; },
              "Remote sync credential could not be saved: No space left on device", {}},
             {"answer that is not HTTP",
              [](SessionHarness& h) { h.cloud.script("POST", enrollPath, Behaviour::garbled()); },
              "Remote sync decode failed: non-http response", {}},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        c.arrange(h);

        const auto enrolled = h.client().enroll();

        ASSERT_FALSE(enrolled.has_value());
        if (!c.error.empty()) {
            EXPECT_EQ(message(enrolled.error()), c.error);
        } else {
            EXPECT_EQ(std::get<RemoteSyncError>(enrolled.error()).kind, RemoteSyncError::Kind::decodeFailed);
        }
        EXPECT_EQ(h.credentials.load(), std::nullopt);
        EXPECT_EQ(h.sink.enrollments, c.records);
    }
}

TEST(Enrollment, AResolutionThatEnrollsPassesItsFailureOn) {
    SessionHarness h;
    h.dependencies.options.enrollmentCode = "WRONG";
    const auto resolved = h.client().resolveSession(/*allowEnrollment=*/true);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(message(resolved.error()), R"(Remote sync HTTP 403: {"error":"enrollment_refused"})");
}

TEST(Enrollment, WithoutAnAddressOrEnrollmentSettingsNothingIsSent) {
    struct Case {
        const char* name;
        std::string baseUrl;
        std::string code;
        std::string email;
        bool sends;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"no address", "", "CODE-1", "", false},
             {"an address of blanks", "   ", "CODE-1", "", false},
             {"no code and no e-mail", "origin", "", "", false},
             {"a code of spaces is a code", "origin", "   ", "", true},
         }) {
        SCOPED_TRACE(c.name);
        SessionHarness h;
        h.dependencies.options.baseUrl = c.baseUrl == "origin" ? h.cloud.origin() : c.baseUrl;
        h.dependencies.options.enrollmentCode = c.code;
        h.dependencies.options.enrollmentAccountEmail = c.email;

        const auto enrolled = h.client().enroll();

        EXPECT_EQ(h.cloud.requests().size(), c.sends ? 1u : 0u);
        if (!c.sends) {
            EXPECT_EQ(enrolled, std::nullopt);
        }
    }
}

TEST(DeviceAuthEndpoints, TheTokenEndpointTakesOnlyTheCurrentTokenAndAValidProof) {
    SessionHarness h;
    const Session session = h.storeDevice(60, /*withKey=*/true);
    platform::CurlHttpClient http;
    const auto post = [&](const std::string& body) {
        platform::HttpRequest request;
        request.url = h.base() + tokenEndpointPath;
        request.method = "POST";
        request.body = body;
        request.headers = {{"Api-Version", "2026-10-30"}, {"User-Agent", "t"}, {"Content-Type", "application/json"}};
        const auto answer = http.send(request);
        EXPECT_TRUE(answer.has_value());
        return answer ? std::to_string(answer->status) + " " + answer->body : std::string();
    };
    const auto proof = *signDeviceProof(&h.keys, "dev-1", "refresh-old");
    auto tampered = proof;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';

    EXPECT_EQ(post(R"({"device_id":"dev-1","refresh_token":"refresh-old"})"), R"(401 {"error":"invalid_proof"})");
    EXPECT_EQ(post(R"({"device_id":"dev-1","refresh_token":"refresh-old","proof_signature":")" + tampered + "\"}"),
              R"(401 {"error":"invalid_proof"})");
    EXPECT_EQ(post(R"({"device_id":"dev-1","refresh_token":"refresh-x","proof_signature":")" + proof + "\"}"),
              R"(401 {"error":"invalid_refresh_token"})");
    EXPECT_EQ(post(R"({"device_id":"dev-2","refresh_token":"refresh-old"})"), R"(401 {"error":"unknown_device"})");
    EXPECT_EQ(post(R"({"device_id":"DEV-1 ","refresh_token":"refresh-old"})"), R"(401 {"error":"unknown_device"})");
    EXPECT_EQ(post("[]"), R"(400 {"error":"invalid_body"})");

    const std::string accepted = post(R"({"device_id":"dev-1","refresh_token":"refresh-old","proof_signature":")" + proof + "\"}");
    const auto device = *h.auth.device("dev-1");
    nlohmann::json tokens;
    tokens["access_token"] = device.accessToken;
    tokens["access_token_expires_in_seconds"] = 3600;
    tokens["refresh_token"] = device.refreshToken;
    tokens["refresh_token_expires_in_seconds"] = 2592000;
    EXPECT_EQ(accepted, "200 " + tokens.dump());
    // The refresh token rotated: the old one and its proof no longer serve.
    EXPECT_EQ(post(R"({"device_id":"dev-1","refresh_token":"refresh-old","proof_signature":")" + proof + "\"}"),
              R"(401 {"error":"invalid_refresh_token"})");
    (void)session;
}

}  // namespace
}  // namespace norvale::daemon
