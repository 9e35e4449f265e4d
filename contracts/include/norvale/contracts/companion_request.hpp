#pragma once
// The one request of a companion connection or XPC call. Only `command` must be present when it
// is read; which other fields a command uses is the request handler's business.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/companion_request_records.hpp"

namespace norvale::contracts {

// The values of `CompanionPipeRequest::command` that the daemon accepts.
namespace CompanionCommand {
inline constexpr std::string_view poll = "poll";
inline constexpr std::string_view requestScreenTime = "request_screen_time";
inline constexpr std::string_view requestMoreTime = "request_more_time";  // the same as requestScreenTime
inline constexpr std::string_view deviceLockDebug = "device_lock_debug";
inline constexpr std::string_view control = "control";
inline constexpr std::string_view guidanceResponse = "guidance_response";
inline constexpr std::string_view webVisit = "web_visit";
inline constexpr std::string_view webActivity = "web_activity";
inline constexpr std::string_view lumiskLiveness = "lumisk_liveness";
inline constexpr std::string_view webVerdictResult = "web_verdict_result";
inline constexpr std::string_view sessionLockEdge = "session_lock_edge";
inline constexpr std::string_view notificationDebug = "notification_debug";
}  // namespace CompanionCommand

struct CompanionPipeRequest {
    std::string command{};
    std::string trackingKey{};
    std::string action{};
    std::string executablePath{};
    std::optional<std::int64_t> remainingSeconds{};
    std::optional<std::int64_t> unlockCount{};
    std::optional<std::int64_t> requestedMinutes{};
    std::optional<std::string> clientRequestId{};
    std::optional<std::int64_t> foregroundProcessId{};
    std::optional<double> idleSeconds{};
    std::optional<std::string> appName{};
    std::optional<CompanionGuidanceResponse> guidanceResponse{};
    std::optional<std::string> browser{};
    std::optional<std::vector<CompanionWebVisit>> webVisits{};
    std::optional<CompanionLumiskLiveness> lumiskLiveness{};
    std::optional<CompanionWebVerdictResult> webVerdictResult{};
    std::optional<CompanionSessionLockEdge> sessionLockEdge{};

    static constexpr auto describe() {
        using R = CompanionPipeRequest;
        using namespace coding;
        return record<R>(required("command", &R::command), defaulted("trackingKey", &R::trackingKey),
                         defaulted("action", &R::action), defaulted("executablePath", &R::executablePath),
                         optional("remainingSeconds", &R::remainingSeconds),
                         optional("unlockCount", &R::unlockCount),
                         optional("requestedMinutes", &R::requestedMinutes),
                         optional("clientRequestId", &R::clientRequestId),
                         optional("foregroundProcessId", &R::foregroundProcessId),
                         optional("idleSeconds", &R::idleSeconds), optional("appName", &R::appName),
                         optional("guidanceResponse", &R::guidanceResponse), optional("browser", &R::browser),
                         optional("webVisits", &R::webVisits), optional("lumiskLiveness", &R::lumiskLiveness),
                         optional("webVerdictResult", &R::webVerdictResult),
                         optional("sessionLockEdge", &R::sessionLockEdge));
    }
};

}  // namespace norvale::contracts
