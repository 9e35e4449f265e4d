#include "desktop/session_lock_edge_reporter.hpp"

#include <string>
#include <variant>

#include <QPointer>

#include "norvale/contracts/diagnostic_timestamp.hpp"

namespace norvale::agent {

SessionLockEdgeReporter::SessionLockEdgeReporter(EmTransactionLog& log, SessionLockEdgeSource& source,
                                                 const platform::WallClock& clock, Send send, Apply apply,
                                                 QObject* parent)
    : QObject(parent),
      log_(log),
      source_(source),
      clock_(clock),
      send_(std::move(send)),
      apply_(std::move(apply)) {}

SessionLockEdgeReporter::Send SessionLockEdgeReporter::socketSend(CompanionSocketClient client) {
    return [client = std::move(client)](const contracts::CompanionSessionLockEdge& edge, QObject* receiver,
                                        CompanionSocketClient::Completion done) {
        client.sendSessionLockEdge(edge, receiver, std::move(done));
    };
}

void SessionLockEdgeReporter::start() {
    if (started_) return;
    // The source may outlive the reporter: an edge that comes after the reporter has gone is dropped.
    started_ = source_.startWatching([self = QPointer(this)](std::string_view edge) {
        if (self) self->observe(edge);
    });
}

void SessionLockEdgeReporter::observe(std::string_view edge) {
    contracts::CompanionSessionLockEdge record{std::string(edge), clock_.now()};
    log_.write("session_lock_edge_observed", EmTransactionLog::Kind::em,
               {{"edge", record.edge}, {"observed_utc", contracts::DiagnosticTimestamp::string(record.observedUtc)}});
    waiting_.push_back(std::move(record));
    if (!reporting_) reportNext();
}

void SessionLockEdgeReporter::reportNext() {
    if (waiting_.empty()) {
        reporting_ = false;
        return;
    }
    reporting_ = true;
    auto edge = std::move(waiting_.front());
    waiting_.pop_front();
    send_(edge, this, [this, edge](CompanionClientResult result) {
        finish(edge, result);
        reportNext();
    });
}

void SessionLockEdgeReporter::finish(const contracts::CompanionSessionLockEdge& edge,
                                     const CompanionClientResult& result) {
    std::string outcome;
    EmValue error;
    if (result) {
        outcome = result->error.empty() ? "answered" : "mr_error";
        if (!result->error.empty()) error = result->error;
    } else {
        const auto* socketError = std::get_if<CompanionSocketClientError>(&result.error());
        if (socketError != nullptr && socketError->kind == CompanionSocketClientError::Kind::receiveTimedOut) {
            outcome = "receive_timed_out";
        } else {
            outcome = "socket_failed";
            error = errorDescription(result.error());
        }
    }
    log_.write("session_lock_edge_reported", EmTransactionLog::Kind::em,
               {{"edge", edge.edge},
                {"observed_utc", contracts::DiagnosticTimestamp::string(edge.observedUtc)},
                {"em_outcome", outcome},
                {"error", error}});
    // A failed edge is not sent again.
    if (outcome == "answered") apply_(*result);
}

}  // namespace norvale::agent
