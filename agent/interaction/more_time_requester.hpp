#pragma once
// Sends the child's ask for 15 more minutes of screen time to the daemon, one ask at a time, and
// turns the daemon's answer, or the lack of one, into the line the child is shown. Every click and
// every result goes to the transaction log.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/companion_socket_client.hpp"
#include "core/em_transaction_log.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"

namespace norvale::agent {

// What the child is told about an ask.
struct MoreTimeFeedback {
    std::string text;                      // shown to the child
    bool sent = false;                     // the daemon reported the ask as sent to the service
    std::optional<std::string> requestId;  // the service's id of the created request

    bool operator==(const MoreTimeFeedback&) const = default;
};

// The result of an ask that was sent: the feedback, and the daemon's answer when one came back
// (the model applies it like a poll response).
struct MoreTimeAnswer {
    MoreTimeFeedback feedback;
    std::optional<contracts::CompanionPipeResponse> response;
};

// Main thread only.
class MoreTimeRequester {
public:
    static constexpr std::int64_t requestedMinutes = 15;

    // One exchange with the daemon: calls its completion exactly once, on the main thread.
    using Send = std::function<void(contracts::CompanionPipeRequest, CompanionSocketClient::Completion)>;
    using MakeId = std::function<std::string()>;
    // Called with none when the ask was suppressed (another one is under way), else with the answer.
    using Done = std::function<void(std::optional<MoreTimeAnswer>)>;

    // `makeClientRequestId` empty: a new random UUID in lower case. `log` must outlive the requester.
    MoreTimeRequester(EmTransactionLog& log, MakeId makeClientRequestId, Send send);

    // The exchange through `client`: "request_screen_time" with the request's tracking key, its
    // minutes (15 when none) and its client request id (empty when none), nothing else, waiting
    // 60 s for the answer, which comes back on `receiver`'s thread.
    static Send socketSend(CompanionSocketClient client, QObject* receiver);

    // Asks for more time for `trackingKey`; `source` names the control the child used. While an ask
    // is under way a new one is only logged, and `done` is called at once with none. Otherwise
    // `done` is called once the exchange ends, whichever way, and the requester is idle again.
    void ask(const std::string& source, const std::string& trackingKey, Done done);

    // The client request id of the ask under way; none when idle.
    const std::optional<std::string>& inFlightClientRequestId() const { return inFlightClientRequestId_; }

private:
    void finish(const std::string& source, const std::string& trackingKey, const std::string& clientRequestId,
                CompanionClientResult result, const Done& done);

    EmTransactionLog& log_;
    MakeId makeClientRequestId_;
    Send send_;
    std::optional<std::string> inFlightClientRequestId_;
    // Completions of exchanges that outlive the requester find this gone and do nothing.
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace norvale::agent
