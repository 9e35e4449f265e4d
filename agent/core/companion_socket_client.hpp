#pragma once
// The agent's client of the daemon's companion socket: one request over one new connection per
// call, the blocking exchange run on the agent's exchange pool, the answer handed back on the
// thread of a receiver object (the main thread for the model and its helpers).

#include <QFuture>
#include <QObject>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"

class QThreadPool;

namespace norvale::agent {

// Why an exchange failed, with the texts the agent logs and shows.
struct CompanionSocketClientError {
    enum class Kind { connectFailed, decodeFailed, receiveTimedOut, sendFailed, emptyResponse };

    Kind kind = Kind::sendFailed;
    std::string text;          // connectFailed: the socket path; decodeFailed: the detail
    std::int64_t seconds = 0;  // receiveTimedOut: the time-out in whole seconds

    static CompanionSocketClientError connectFailed(std::string socketPath) {
        return {Kind::connectFailed, std::move(socketPath), 0};
    }
    static CompanionSocketClientError decodeFailed(std::string detail) {
        return {Kind::decodeFailed, std::move(detail), 0};
    }
    static CompanionSocketClientError receiveTimedOut(std::int64_t seconds) {
        return {Kind::receiveTimedOut, {}, seconds};
    }
    static CompanionSocketClientError sendFailed() { return {Kind::sendFailed, {}, 0}; }
    static CompanionSocketClientError emptyResponse() { return {Kind::emptyResponse, {}, 0}; }

    // "Could not connect to companion socket at <path>.", "Failed to decode companion response:
    // <detail>", "Companion socket did not answer within <n>s.", "Failed to send companion
    // request.", "Companion socket closed without a response."
    std::string localizedDescription() const;

    bool operator==(const CompanionSocketClientError&) const = default;
};

// What a call can fail with: the exchange, or (untouched) the encoding of the request.
using CompanionClientFailure = std::variant<CompanionSocketClientError, contracts::coding::CodingError>;

// The text of either kind of failure.
std::string errorDescription(const CompanionClientFailure& failure);

// Whether the daemon took the request but gave no answer in time (as opposed to any other failure).
bool isReceiveTimeout(const CompanionClientFailure& failure);

// The daemon's answer exactly as decoded (an answer carrying `error` is an answer, not a
// failure), or why there was none.
using CompanionClientResult = std::expected<contracts::CompanionPipeResponse, CompanionClientFailure>;

// The blocking step of one exchange: the transport as the client set it up (socket path and
// time-out) and the request. The real one is the transport's own send(); tests put in others.
using CompanionExchangeFunction =
    std::function<std::expected<contracts::CompanionPipeResponse, contracts::CompanionSocketTransport::SendError>(
        const contracts::CompanionSocketTransport&, const contracts::CompanionPipeRequest&)>;

// A value: it holds no connection, and copies are independent and interchangeable. Any number of
// calls may run at once from any thread; each has its own connection and its own pool thread. No
// call retries, and a failed call leaves nothing behind.
class CompanionSocketClient {
public:
    // Receive time-outs: every request that names none, control actions, requests for more time,
    // guidance answers.
    static constexpr double timeout = 10.0;
    static constexpr int controlTimeoutSeconds = 60;
    static constexpr int screenTimeRequestTimeoutSeconds = 60;
    static constexpr int guidanceReplyTimeoutSeconds = 125;

    // Called with the result on the receiver's thread, once, unless the receiver is gone by then.
    // The receiver must live on the thread that makes the call.
    using Completion = std::function<void(CompanionClientResult)>;

    // `pool` null: the agent's exchange pool. `exchange` empty: the real transport.
    explicit CompanionSocketClient(std::string socketPath, QThreadPool* pool = nullptr,
                                   CompanionExchangeFunction exchange = {});

    const std::string& socketPath() const { return socketPath_; }

    // The operations. Each builds one request (every field it does not name stays empty or
    // absent), runs it off the caller's thread and calls `done` on `receiver`'s thread.

    // "poll" with the frontmost process and the idle seconds, each left out when none; 10 s.
    void poll(std::optional<std::int64_t> foregroundProcessId, std::optional<double> idleSeconds,
              QObject* receiver, Completion done) const;
    // "control" with `action` and `trackingKey`; 60 s.
    void sendControl(const std::string& action, const std::string& trackingKey, QObject* receiver,
                     Completion done) const;
    // "control" with the action "request_permission", `trackingKey` and `executablePath`; 10 s.
    void sendPathPermissionRequest(const std::string& trackingKey, const std::string& executablePath,
                                   QObject* receiver, Completion done) const;
    // "request_screen_time" with `trackingKey`, `requestedMinutes` and `clientRequestId`; 60 s.
    void sendScreenTimeRequest(const std::string& trackingKey, std::int64_t requestedMinutes,
                               const std::string& clientRequestId, QObject* receiver, Completion done) const;
    // "guidance_response" carrying the message id, the chosen reply and the action; 125 s.
    void sendGuidanceResponse(const std::string& messageId, const std::string& selectedResponse,
                              const std::string& action, QObject* receiver, Completion done) const;
    // "device_lock_debug" with `action` and the two counts, each left out when none; 10 s.
    void sendDeviceLockDebug(const std::string& action, std::optional<std::int64_t> remainingSeconds,
                             std::optional<std::int64_t> unlockCount, QObject* receiver, Completion done) const;
    // "session_lock_edge" carrying the edge; 10 s.
    void sendSessionLockEdge(const contracts::CompanionSessionLockEdge& edge, QObject* receiver,
                             Completion done) const;
    // Any request; the receive time-out is 10 s when none is given, else the given seconds, at
    // least 1.
    void send(contracts::CompanionPipeRequest request, std::optional<int> receiveTimeoutSeconds,
              QObject* receiver, Completion done) const;

    // The same exchange as a future, finished on a pool thread (attach `.then(context, ...)` to
    // come back to a thread of your choosing).
    QFuture<CompanionClientResult> exchange(contracts::CompanionPipeRequest request,
                                            std::optional<int> receiveTimeoutSeconds) const;

    // The exchange on the calling thread, which it blocks for up to the time-out.
    CompanionClientResult sendSync(const contracts::CompanionPipeRequest& request,
                                   std::optional<int> receiveTimeoutSeconds) const;

    // The time-out in seconds that `receiveTimeoutSeconds` stands for: 10 for none, else at least 1.
    static double effectiveTimeout(std::optional<int> receiveTimeoutSeconds);

private:
    std::string socketPath_;
    QThreadPool* pool_;
    CompanionExchangeFunction exchange_;
};

}  // namespace norvale::agent
