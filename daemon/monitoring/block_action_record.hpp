#pragma once
// The payload of the "block_action" diagnostic event: what the process enforcer did with one
// termination, written at every decision. Field names become the log's snake_case keys; an absent
// optional is left out (the descendant fields appear only with a final outcome).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// The values of TerminatePayload::action.
namespace BlockAction {
inline constexpr std::string_view refusedMissingSubjectUid = "refused_missing_subject_uid";
inline constexpr std::string_view refusedSystemSubjectUid = "refused_system_subject_uid";
inline constexpr std::string_view refusedUidMismatch = "refused_uid_mismatch";
inline constexpr std::string_view gracefulCloseRequested = "graceful_close_requested";
inline constexpr std::string_view processKilled = "process_killed";
inline constexpr std::string_view killFailed = "kill_failed";
inline constexpr std::string_view processAlreadyExited = "process_already_exited";
}  // namespace BlockAction

struct TerminatePayload {
    std::int64_t processId = 0;
    std::string appName{};            // as the caller passed it
    std::string userSid{};            // the subject's user id text, as the caller passed it
    std::string reason{};             // as the caller passed it
    std::string action{};             // one of BlockAction
    std::int64_t gracePeriodSeconds = 0;  // truncated to whole seconds
    std::optional<std::int64_t> reapedDescendants{};   // descendants killed
    std::optional<std::int64_t> refusedDescendants{};  // descendants not signalled
    std::optional<std::string> killError{};            // "pid <n>: <text>" entries joined by "; "
    // Every process killed besides the target (its descendants, its lineage and what they forked),
    // so that each process the daemon ends is named in a record of why.
    std::optional<std::vector<std::int64_t>> endedProcessIds{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = TerminatePayload;
        return record<R>(required("processId", &R::processId), required("appName", &R::appName),
                         required("userSid", &R::userSid), required("reason", &R::reason),
                         required("action", &R::action), required("gracePeriodSeconds", &R::gracePeriodSeconds),
                         optional("reapedDescendants", &R::reapedDescendants),
                         optional("refusedDescendants", &R::refusedDescendants),
                         optional("killError", &R::killError),
                         optional("endedProcessIds", &R::endedProcessIds));
    }
};

}  // namespace norvale::daemon
