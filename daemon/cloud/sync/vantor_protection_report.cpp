#include "cloud/sync/vantor_protection_report.hpp"

#include <chrono>
#include <charconv>
#include <fstream>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/service_address.hpp"
#include "diagnostics/remote_sync_diagnostics_sink.hpp"
#include "cloud/connection/vantor_build_info.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/random_uuid.hpp"

namespace norvale::daemon {
namespace {

constexpr contracts::coding::Style protectionReportWireStyle{.keys = contracts::coding::KeyForm::snakeCase,
                                                             .timestampFractionDigits = 0};

constexpr std::string_view protectionOffSummary =
    "System Integrity Protection is off on this Mac, so Vantor can't fully protect its own settings. Time limits "
    "still apply. To turn it back on: restart into Recovery, open Utilities > Terminal, run `csrutil enable`, then "
    "restart.";
constexpr std::string_view protectionUnknownSummary =
    "Vantor couldn't confirm that System Integrity Protection is on for this Mac. Time limits still apply.";

std::string lowerHex(std::uint32_t value) {
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return std::string(digits, end);
}

}  // namespace

VantorProtectionReport VantorProtectionReport::build(const platform::SystemIntegrityProtectionState& sip,
                                                     const std::string& vantorVersion, const std::string& osVersion,
                                                     const std::string& reportId, contracts::Timestamp generatedAt) {
    using Kind = platform::SystemIntegrityProtectionState::Kind;
    VantorProtectionReport report;
    report.reportId = reportId;
    report.generatedAt = std::chrono::floor<std::chrono::seconds>(generatedAt);
    report.vantorVersion = "macos-" + vantorVersion;
    report.overallHealth = sip.isEnabled() ? "healthy" : "warning";
    report.detectedStatus = {.systemIntegrityProtection = std::string(sip.token()), .csrActiveConfig = sip.activeConfig()};
    report.system.osVersion = osVersion;
    std::string sipCheck;
    switch (sip.kind()) {
        case Kind::enabled:
            sipCheck = "pass";
            report.summary = "All protections active.";
            break;
        case Kind::disabled:
            sipCheck = "fail";
            report.summary = protectionOffSummary;
            report.findings.push_back({"system_integrity_protection_off",
                                       "csr active config 0x" + lowerHex(sip.activeConfig().value_or(0))});
            break;
        case Kind::unknown:
            sipCheck = "unknown";
            report.summary = protectionUnknownSummary;
            report.findings.push_back({"system_integrity_protection_unknown", sip.reason()});
            break;
    }
    report.checks = {{"mr_service", "pass"}, {"system_integrity_protection", sipCheck}};
    return report;
}

std::expected<std::string, RemoteExchangeError> VantorProtectionReport::encoded() const {
    auto body = contracts::coding::Encoder(protectionReportWireStyle).encode(*this);
    if (!body) return std::unexpected(RemoteSyncError::decodeFailed("protection report could not be encoded: " + body.error().message));
    return std::move(*body);
}

std::string operatingSystemVersionText(const std::filesystem::path& osRelease) {
    std::ifstream file(osRelease);
    std::string line;
    constexpr std::string_view key = "PRETTY_NAME=";
    while (std::getline(file, line)) {
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        if (!value.empty()) return value;
    }
    return "Linux";
}

std::function<VantorProtectionReport()> protectionReportSource(platform::SystemIntegrityProtectionState sip,
                                                               std::function<contracts::Timestamp()> now,
                                                               std::string osVersion) {
    return [sip = std::move(sip), now = std::move(now), osVersion = std::move(osVersion)] {
        return VantorProtectionReport::build(sip, VantorBuildInfo::version().value_or("dev"), osVersion,
                                             platform::newRandomUuid(), now());
    };
}

std::expected<std::optional<long>, RemoteExchangeError> uploadVantorReport(RemoteSyncClient& client,
                                                                           const VantorProtectionReport& report,
                                                                           std::stop_token stop) {
    const auto& dependencies = client.dependencies();
    const auto record = [&](std::string_view status, std::optional<std::int64_t> statusCode,
                            std::optional<std::string> reason) {
        if (!dependencies.diagnostics) return;
        dependencies.diagnostics->writeVantorReportUpload(std::string(status), report.reportId, report.overallHealth,
                                                          report.detectedStatus.systemIntegrityProtection, statusCode,
                                                          reason);
    };
    if (!dependencies.options.enabled) {
        record("skipped", std::nullopt, "remote_disabled");
        return std::optional<long>();
    }
    const auto baseURL = ApiBasePath::baseURL(dependencies.options.baseUrl);
    if (!baseURL) return std::unexpected(RemoteSyncError::missingBaseUrl());
    auto session = client.resolveSession(false, stop);
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) {
        record("skipped", std::nullopt, "no_session");
        return std::optional<long>();
    }
    auto body = report.encoded();
    if (!body) return std::unexpected(std::move(body.error()));
    const std::string path = "v1/devices/" + ServiceAddress::pathSegment((*session)->deviceId) + "/vantor/reports";
    auto answer = client.sendAuthenticated(*baseURL, **session, "POST", path, std::move(*body), stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    const long status = answer->status;
    record(status >= 200 && status <= 299 ? "uploaded" : "failed", status, std::nullopt);
    return std::optional<long>(status);
}

}  // namespace norvale::daemon
