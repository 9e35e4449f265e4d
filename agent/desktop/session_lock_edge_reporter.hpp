#pragma once
// Reports the session's lock and unlock edges to the daemon ("session_lock_edge"), one at a time
// and in the order they were seen, and records each step in the transaction log.

#include <deque>
#include <functional>
#include <string_view>

#include <QObject>

#include "core/companion_socket_client.hpp"
#include "core/em_transaction_log.hpp"
#include "desktop/session_lock_edges.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::agent {

// Lives on the main thread and is used there only.
class SessionLockEdgeReporter final : public QObject {
    Q_OBJECT

public:
    // Sends one edge and calls `done` once with the daemon's answer or the failure, on `receiver`'s
    // thread, unless `receiver` is gone by then.
    using Send = std::function<void(const contracts::CompanionSessionLockEdge& edge, QObject* receiver,
                                    CompanionSocketClient::Completion done)>;
    // Takes the daemon's answer to an edge, like the answer to a poll.
    using Apply = std::function<void(const contracts::CompanionPipeResponse& response)>;

    // `log`, `source` and `clock` must outlive the reporter.
    SessionLockEdgeReporter(EmTransactionLog& log, SessionLockEdgeSource& source, const platform::WallClock& clock,
                            Send send, Apply apply, QObject* parent = nullptr);

    // `send` over the companion client's "session_lock_edge".
    static Send socketSend(CompanionSocketClient client);

    // Begins watching the session; does nothing once watching.
    void start();
    bool started() const { return started_; }

    // Records one edge ("locked" or "unlocked") seen now and queues its report behind the earlier
    // ones. Called for every edge of the source; may also be called directly.
    void observe(std::string_view edge);

private:
    void reportNext();
    void finish(const contracts::CompanionSessionLockEdge& edge, const CompanionClientResult& result);

    EmTransactionLog& log_;
    SessionLockEdgeSource& source_;
    const platform::WallClock& clock_;
    Send send_;
    Apply apply_;
    bool started_ = false;
    bool reporting_ = false;
    std::deque<contracts::CompanionSessionLockEdge> waiting_;
};

}  // namespace norvale::agent
