#pragma once
// How well the daemon can protect itself on this machine, as the parent's service is told: a
// health verdict, a summary, two checks, at most one finding and the detected integrity state. The
// host builds a fresh report (new id, current time, the state read once at start) for each upload;
// the sync worker decides when.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/platform/system_integrity_protection.hpp"

namespace norvale::daemon {

struct VantorProtectionReport {
    struct Check {
        std::string key{};
        std::string status{};

        bool operator==(const Check&) const = default;
        static constexpr auto describe() {
            using namespace contracts::coding;
            return record<Check>(required("key", &Check::key), required("status", &Check::status));
        }
    };
    struct Finding {
        std::string kind{};
        std::string detail{};

        bool operator==(const Finding&) const = default;
        static constexpr auto describe() {
            using namespace contracts::coding;
            return record<Finding>(required("kind", &Finding::kind), required("detail", &Finding::detail));
        }
    };
    struct DetectedStatus {
        std::string systemIntegrityProtection{};
        std::optional<std::uint32_t> csrActiveConfig{};  // none when the state is unknown

        bool operator==(const DetectedStatus&) const = default;
        static constexpr auto describe() {
            using namespace contracts::coding;
            using R = DetectedStatus;
            return record<R>(required("systemIntegrityProtection", &R::systemIntegrityProtection),
                             optional("csrActiveConfig", &R::csrActiveConfig));
        }
    };
    struct SystemInfo {
        std::string platform = "macos";
        std::string osVersion{};

        bool operator==(const SystemInfo&) const = default;
        static constexpr auto describe() {
            using namespace contracts::coding;
            return record<SystemInfo>(required("platform", &SystemInfo::platform),
                                      required("osVersion", &SystemInfo::osVersion));
        }
    };

    std::int64_t schemaVersion = 1;
    std::string reportId{};
    contracts::Timestamp generatedAt{};  // written in whole seconds
    std::string vantorVersion{};
    std::string serviceStatus = "running";
    std::string overallHealth{};
    std::string summary{};
    std::vector<Check> checks{};
    std::vector<Finding> findings{};
    std::vector<std::string> repairActions{};
    DetectedStatus detectedStatus{};
    SystemInfo system{};

    bool operator==(const VantorProtectionReport&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = VantorProtectionReport;
        return record<R>(required("schemaVersion", &R::schemaVersion), required("reportId", &R::reportId),
                         required("generatedAt", &R::generatedAt), required("vantorVersion", &R::vantorVersion),
                         required("serviceStatus", &R::serviceStatus), required("overallHealth", &R::overallHealth),
                         required("summary", &R::summary), required("checks", &R::checks),
                         required("findings", &R::findings), required("repairActions", &R::repairActions),
                         required("detectedStatus", &R::detectedStatus), required("system", &R::system));
    }

    // `vantorVersion` is the daemon's version text ("dev" when the build has none); it is sent
    // behind "macos-".
    static VantorProtectionReport build(const platform::SystemIntegrityProtectionState& sip,
                                        const std::string& vantorVersion, const std::string& osVersion,
                                        const std::string& reportId, contracts::Timestamp generatedAt);

    // The report as the service reads it.
    std::expected<std::string, RemoteExchangeError> encoded() const;
};

// The operating system's name and version: PRETTY_NAME of the os-release file, unquoted; "Linux"
// when the file or the key is missing.
std::string operatingSystemVersionText(const std::filesystem::path& osRelease = "/etc/os-release");

// What the host hands the sync worker: each call builds a new report with a fresh random id, the
// time of `now`, the state read once at start, the daemon's build version ("dev" without one) and
// `osVersion`.
std::function<VantorProtectionReport()> protectionReportSource(platform::SystemIntegrityProtectionState sip,
                                                               std::function<contracts::Timestamp()> now,
                                                               std::string osVersion);

// Posts `report` for the device. Returns the answer's status (2xx recorded "uploaded", anything
// else "failed", neither an error), or none when nothing was sent: sync switched off or no device
// session, each recorded "skipped" with its reason. Fails with missingBaseUrl (no record), the
// session's error, or the exchange's error (no record).
std::expected<std::optional<long>, RemoteExchangeError> uploadVantorReport(RemoteSyncClient& client,
                                                                           const VantorProtectionReport& report,
                                                                           std::stop_token stop = {});

}  // namespace norvale::daemon
