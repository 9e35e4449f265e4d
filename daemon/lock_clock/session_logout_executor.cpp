#include "lock_clock/session_logout_executor.hpp"

#include <charconv>
#include <optional>
#include <string>

#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/log_categories.hpp"
#include "norvale/platform/login_defs.hpp"

namespace norvale::daemon {
namespace {

// The record of every attempt; an absent `succeeded` (dry run) is left out.
struct FallbackPayload {
    std::string subjectPlatformId{};
    std::string action{};
    std::string reason{};
    bool dryRun = false;
    std::optional<bool> succeeded{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = FallbackPayload;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("action", &R::action),
                         required("reason", &R::reason), required("dryRun", &R::dryRun),
                         optional("succeeded", &R::succeeded));
    }
};

// An unsigned 32-bit decimal number: one optional sign, digits only, a minus only before zero.
std::optional<std::uint32_t> parseUid(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (negative && value != 0) return std::nullopt;
    return value;
}

}  // namespace

SessionLogoutExecutor::Settings SessionLogoutExecutor::Settings::from(const MonitoringOptions& options) {
    Settings settings;
    settings.dryRun = options.deviceLockFallbackDryRun;
    settings.firstPersonUid = platform::firstPersonUid();
    return settings;
}

SessionLogoutExecutor::SessionLogoutExecutor(Settings settings, MonitorDiagnostics& diagnostics,
                                             const platform::LoginSessionTerminator& terminator,
                                             platform::LogSink* logSink)
    : settings_(settings),
      diagnostics_(diagnostics),
      terminator_(terminator),
      logger_(daemonLogger(LogCategory::deviceLockFallback, logSink)) {}

void SessionLogoutExecutor::enforceLogout(std::string_view subjectPlatformId, std::string_view reason) {
    const auto uid = parseUid(subjectPlatformId);
    // System accounts (root above all) are never logged out, whatever asks for it.
    if (!uid || *uid < settings_.firstPersonUid) {
        logger_.error("fallback skipped: subject " + std::string(subjectPlatformId) + " is not a numeric UID");
        return;
    }
    const std::string uidText = std::to_string(*uid);
    FallbackPayload payload{.subjectPlatformId = std::string(subjectPlatformId),
                            .action = "loginctl terminate-user " + uidText,
                            .reason = std::string(reason)};

    if (settings_.dryRun) {
        logger_.error("DRY-RUN device-lock fallback for uid " + uidText + ": would run `" + payload.action +
                      "` (reason: " + payload.reason + ")");
        payload.dryRun = true;
        diagnostics_.write(DiagnosticEvent::deviceLockFallbackDryRun, payload);
        return;
    }

    const auto ended = terminator_.terminateUser(*uid);
    if (!ended && !ended.error().answered) {
        logger_.error("device-lock fallback `" + payload.action + "` failed: " + ended.error().message);
        payload.succeeded = false;
        diagnostics_.write(DiagnosticEvent::deviceLockFallbackError, payload);
        return;
    }
    if (ended) {
        logger_.error("device-lock fallback `" + payload.action + "` done (reason: " + payload.reason + ")");
    } else {
        logger_.error("device-lock fallback `" + payload.action + "` refused: " + ended.error().message +
                      " (reason: " + payload.reason + ")");
    }
    payload.succeeded = ended.has_value();
    diagnostics_.write(DiagnosticEvent::deviceLockFallbackEnforced, payload);
}

}  // namespace norvale::daemon
