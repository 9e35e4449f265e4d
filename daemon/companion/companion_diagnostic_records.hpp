#pragma once
// The payloads of the diagnostic events that the companion server and the presence tracker write.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// "companion_connection_refused": a connection answered with serverBusy or requestReadTimeout.
// Refusals of one reason and caller within a minute make one record: the first is written at once,
// the others once the minute ends, with their number and the latest one's pid.
struct CompanionConnectionRefused {
    std::string reason{};  // "server_busy" or "request_read_timeout"
    std::optional<std::uint32_t> callerUid{};
    std::optional<std::int64_t> callerPid{};
    std::optional<std::int64_t> limit{};         // server_busy only: the server's, or the account's share
    std::optional<double> deadlineSeconds{};     // request_read_timeout only
    std::optional<std::int64_t> count{};         // the refusals the record stands for, when more than one

    static constexpr auto describe() {
        using R = CompanionConnectionRefused;
        using namespace contracts::coding;
        return record<R>(required("reason", &R::reason), optional("callerUid", &R::callerUid),
                         optional("callerPid", &R::callerPid), optional("limit", &R::limit),
                         optional("deadlineSeconds", &R::deadlineSeconds), optional("count", &R::count));
    }
};

// "vantor_em_connected": a session-agent instance seen for the first time, beside any others.
struct CompanionAgentConnected {
    std::string userSid{};
    std::int64_t pid = 0;
    contracts::Timestamp startedAtUtc{};
    std::string executablePath{};
    bool firstSinceServiceStart = false;
    std::optional<std::vector<std::int64_t>> concurrentPids{};  // the other live instances, ascending

    static constexpr auto describe() {
        using R = CompanionAgentConnected;
        using namespace contracts::coding;
        return record<R>(required("userSid", &R::userSid), required("pid", &R::pid),
                         required("startedAtUtc", &R::startedAtUtc), required("executablePath", &R::executablePath),
                         required("firstSinceServiceStart", &R::firstSinceServiceStart),
                         optional("concurrentPids", &R::concurrentPids));
    }
};

// "vantor_em_restarted": a session-agent instance that took the place of one that is gone.
struct CompanionAgentRestarted {
    std::string userSid{};
    std::int64_t pid = 0;
    std::int64_t previousPid = 0;
    contracts::Timestamp startedAtUtc{};
    std::string executablePath{};
    std::string restartedBy = "launchd";
    std::string observedVia = "companion_socket";
    std::optional<std::vector<std::int64_t>> concurrentPids{};

    static constexpr auto describe() {
        using R = CompanionAgentRestarted;
        using namespace contracts::coding;
        return record<R>(required("userSid", &R::userSid), required("pid", &R::pid),
                         required("previousPid", &R::previousPid), required("startedAtUtc", &R::startedAtUtc),
                         required("executablePath", &R::executablePath), required("restartedBy", &R::restartedBy),
                         required("observedVia", &R::observedVia), optional("concurrentPids", &R::concurrentPids));
    }
};

}  // namespace norvale::daemon
