#pragma once
// Test support for the device session, enrollment and token refresh: a client talking to the fake
// cloud service's device-auth endpoints, with its credential and key stores in memory, a clock
// the test moves, a fixed random value, sleeps that return at once, and every record it writes.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../support/fake_secret_protector.hpp"
#include "../support/temporary_directory.hpp"
#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/credential_times.hpp"
#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_credential_store.hpp"
#include "cloud/connection/remote_sync_device_key_store.hpp"
#include "device_auth_endpoints.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "fake_cloud_service.hpp"
#include "norvale/platform/curl_http_client.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"

namespace norvale::daemon::testing {

// Every token-refresh, enrollment and backoff record, in the order written.
class SessionRecordingSink final : public RemoteSyncDiagnosticsSink {
public:
    void writeRemoteCommandApply(const Text&, const Text&, const Text&, const Text&,
                                 const std::map<std::string, std::string>&) override {}
    // "status|device|keyRotated|statusCode", "-" for an absent value.
    void writeRemoteTokenRefresh(const Text& status, const Text& deviceId, OptionalFlag keyRotated,
                                 OptionalInteger statusCode) override {
        std::lock_guard lock(mutex);
        refreshes.push_back(status + "|" + deviceId + "|" + (keyRotated ? (*keyRotated ? "true" : "false") : "-") +
                            "|" + (statusCode ? std::to_string(*statusCode) : "-"));
    }
    // "status|device|children|method|hasKey|statusCode"
    void writeRemoteEnrollment(const Text& status, const OptionalText& deviceId, OptionalInteger childCount,
                               const OptionalText& method, OptionalFlag hasPublicKey,
                               OptionalInteger statusCode) override {
        std::lock_guard lock(mutex);
        enrollments.push_back(status + "|" + deviceId.value_or("-") + "|" +
                              (childCount ? std::to_string(*childCount) : "-") + "|" + method.value_or("-") + "|" +
                              (hasPublicKey ? (*hasPublicKey ? "true" : "false") : "-") + "|" +
                              (statusCode ? std::to_string(*statusCode) : "-"));
    }
    void writeRemoteTokenRefreshBackoff(const RefreshBackoffRecord& record) override {
        std::lock_guard lock(mutex);
        backoffs.push_back(record);
    }

    std::mutex mutex;
    std::vector<std::string> refreshes;
    std::vector<std::string> enrollments;
    std::vector<RefreshBackoffRecord> backoffs;
};

class FixedOffset final : public platform::LocalTimeOffset {
public:
    explicit FixedOffset(std::int64_t seconds) : seconds_(seconds) {}
    std::int64_t secondsFromUtcAt(platform::WallTime) const override { return seconds_; }

private:
    std::int64_t seconds_;
};

// 2026-12-14T10:00:00Z, the instant every session test starts at.
inline const std::chrono::system_clock::time_point sessionTestStart =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours(10);

struct SessionHarness {
    using TimePoint = std::chrono::system_clock::time_point;

    fake_cloud::FakeCloudService cloud{{.clientTag = ApiBasePath::clientTag()}};
    fake_cloud::DeviceAuthEndpoints auth{cloud};
    platform::CurlHttpClient http;
    SessionRecordingSink sink;
    contracts::ApiVersionMismatchGate apiGate;
    TokenExchangeGate exchanges;
    TemporaryDirectory root;
    std::shared_ptr<FakeSecretProtector> credentialSecret = std::make_shared<FakeSecretProtector>();
    RemoteSyncCredentialStore credentials{root.path() / "remote-sync-credential.json", root.path(), credentialSecret};
    std::shared_ptr<FakeSecretProtector> keySecret = std::make_shared<FakeSecretProtector>();
    platform::testing::FakeWallClock keyClock;
    RemoteSyncDeviceKeyStore keys{keySecret, keyClock};
    FixedOffset offset{3600 + 30};

    // The client's clock and random value; every sleep is recorded, runs `onSleep`, and returns.
    mutable std::mutex timeMutex;
    TimePoint now = sessionTestStart;
    double random = 0;
    std::vector<double> sleeps;
    std::function<void(double)> onSleep;

    RemoteSyncClient::Dependencies dependencies = [this] {
        RemoteSyncClient::Dependencies d;
        d.options.enabled = true;
        d.options.baseUrl = cloud.origin();
        d.options.enrollmentCode = "CODE-1";
        d.options.enrollmentDeviceName = "Kids Laptop";
        d.options.enrollmentMachineName = "kids-laptop";
        d.options.enrollmentChildWindowsSids = {"1001", "1002"};
        d.http = &http;
        d.diagnostics = &sink;
        d.apiVersionGate = &apiGate;
        d.tokenExchangeGate = &exchanges;
        d.userAgent = "session-tests/1.0";
        d.credentialStore = &credentials;
        d.deviceKeyStore = &keys;
        d.dayResetTimeLocal = "04:30";
        d.hostName = [] { return std::string("host.local"); };
        d.machineFingerprint = [] { return std::optional<std::string>("f1ngerprint"); };
        d.localTimeOffset = &offset;
        d.refreshBackoff = {
            .now = [this] { return clock(); },
            .unitRandom = [this] {
                std::lock_guard lock(timeMutex);
                return random;
            },
            .sleep = [this](std::chrono::duration<double> seconds, std::stop_token) {
                std::function<void(double)> hook;
                {
                    std::lock_guard lock(timeMutex);
                    sleeps.push_back(seconds.count());
                    hook = onSleep;
                }
                if (hook) hook(seconds.count());
            },
        };
        return d;
    }();

    std::unique_ptr<RemoteSyncClient> built;

    SessionHarness() { auth.acceptEnrollmentCode("CODE-1"); }

    TimePoint clock() const {
        std::lock_guard lock(timeMutex);
        return now;
    }
    void advance(std::chrono::duration<double> by) {
        std::lock_guard lock(timeMutex);
        now += std::chrono::duration_cast<TimePoint::duration>(by);
    }
    double storedNow() const { return CredentialTimes::toStored(clock()); }

    // The client, built on first use from `dependencies` as the test left them.
    RemoteSyncClient& client() {
        if (!built) built = std::make_unique<RemoteSyncClient>(dependencies);
        return *built;
    }
    std::string base() const { return *ApiBasePath::baseURL(cloud.origin()); }

    // A device the service knows, with its credential stored; no key unless `withKey`.
    RemoteSyncClient::Session storeDevice(std::optional<double> expiresInSeconds, bool withKey = false) {
        std::string pem;
        if (withKey) pem = keys.loadOrCreate()->publicKeyPem;
        auth.addDevice({.deviceId = "dev-1", .accessToken = "access-old", .refreshToken = "refresh-old", .publicKeyPem = pem});
        RemoteSyncCredentialRecord record{.deviceId = "dev-1", .accessToken = "access-old", .refreshToken = "refresh-old",
                                          .enrolledAtUtc = storedNow() - 86400};
        if (expiresInSeconds) record.accessTokenExpiresAtUtc = storedNow() + *expiresInSeconds;
        EXPECT_TRUE(credentials.save(record).has_value());
        RemoteSyncClient::Session session{.deviceId = "dev-1", .accessToken = "access-old", .refreshToken = "refresh-old",
                                          .accessTokenExpiresAtUtc = std::nullopt};
        if (expiresInSeconds) session.accessTokenExpiresAtUtc = CredentialTimes::fromStored(*record.accessTokenExpiresAtUtc);
        return session;
    }

    std::vector<fake_cloud::RecordedRequest> requestsTo(std::string_view endpoint) const {
        std::vector<fake_cloud::RecordedRequest> out;
        for (auto& request : cloud.requests()) {
            if (request.endpoint == endpoint) out.push_back(request);
        }
        return out;
    }
};

}  // namespace norvale::daemon::testing
