#include "core/companion_socket_client.hpp"

#include <QFutureWatcher>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <memory>

#include "core/exchange_thread_pool.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionPipeRequest;
using contracts::CompanionSocketTransport;
using TransportFailure = CompanionSocketTransport::Failure;

CompanionClientFailure fromTransport(const CompanionSocketTransport::SendError& error, double timeout) {
    const auto* failure = std::get_if<TransportFailure>(&error);
    if (failure == nullptr) return std::get<contracts::coding::CodingError>(error);
    switch (failure->kind) {
        case TransportFailure::Kind::connectFailed: return CompanionSocketClientError::connectFailed(failure->text);
        case TransportFailure::Kind::timedOut:
            return CompanionSocketClientError::receiveTimedOut(static_cast<std::int64_t>(timeout));
        case TransportFailure::Kind::decodeFailed: return CompanionSocketClientError::decodeFailed(failure->text);
        case TransportFailure::Kind::sendFailed: return CompanionSocketClientError::sendFailed();
        case TransportFailure::Kind::emptyResponse: return CompanionSocketClientError::emptyResponse();
        case TransportFailure::Kind::responseTooLarge:
            return CompanionSocketClientError::decodeFailed("response too large");
    }
    return CompanionSocketClientError::sendFailed();
}

CompanionPipeRequest requestFor(std::string_view command) {
    CompanionPipeRequest request;
    request.command = std::string(command);
    return request;
}

}  // namespace

std::string CompanionSocketClientError::localizedDescription() const {
    switch (kind) {
        case Kind::connectFailed: return "Could not connect to companion socket at " + text + ".";
        case Kind::decodeFailed: return "Failed to decode companion response: " + text;
        case Kind::receiveTimedOut: return "Companion socket did not answer within " + std::to_string(seconds) + "s.";
        case Kind::sendFailed: return "Failed to send companion request.";
        case Kind::emptyResponse: return "Companion socket closed without a response.";
    }
    return "Failed to send companion request.";
}

std::string errorDescription(const CompanionClientFailure& failure) {
    if (const auto* error = std::get_if<CompanionSocketClientError>(&failure)) return error->localizedDescription();
    return std::get<contracts::coding::CodingError>(failure).message;
}

bool isReceiveTimeout(const CompanionClientFailure& failure) {
    const auto* error = std::get_if<CompanionSocketClientError>(&failure);
    return error != nullptr && error->kind == CompanionSocketClientError::Kind::receiveTimedOut;
}

CompanionSocketClient::CompanionSocketClient(std::string socketPath, QThreadPool* pool,
                                             CompanionExchangeFunction exchange)
    : socketPath_(std::move(socketPath)), pool_(pool), exchange_(std::move(exchange)) {
    if (!exchange_) {
        exchange_ = [](const CompanionSocketTransport& transport, const CompanionPipeRequest& request) {
            return transport.send(request);
        };
    }
}

double CompanionSocketClient::effectiveTimeout(std::optional<int> receiveTimeoutSeconds) {
    if (!receiveTimeoutSeconds) return timeout;
    return static_cast<double>(std::max(*receiveTimeoutSeconds, 1));
}

CompanionClientResult CompanionSocketClient::sendSync(const CompanionPipeRequest& request,
                                                      std::optional<int> receiveTimeoutSeconds) const {
    const double seconds = effectiveTimeout(receiveTimeoutSeconds);
    const CompanionSocketTransport transport{.socketPath = socketPath_, .timeout = seconds};
    auto response = exchange_(transport, request);
    if (!response) return std::unexpected(fromTransport(response.error(), seconds));
    return std::move(*response);
}

QFuture<CompanionClientResult> CompanionSocketClient::exchange(CompanionPipeRequest request,
                                                               std::optional<int> receiveTimeoutSeconds) const {
    auto promise = std::make_shared<QPromise<CompanionClientResult>>();
    QFuture<CompanionClientResult> future = promise->future();
    promise->start();
    QThreadPool& pool = pool_ != nullptr ? *pool_ : exchangeThreadPool();
    pool.start([client = *this, promise, request = std::move(request), receiveTimeoutSeconds] {
        promise->addResult(client.sendSync(request, receiveTimeoutSeconds));
        promise->finish();
    });
    return future;
}

void CompanionSocketClient::send(CompanionPipeRequest request, std::optional<int> receiveTimeoutSeconds,
                                 QObject* receiver, Completion done) const {
    auto future = exchange(std::move(request), receiveTimeoutSeconds);
    // Without a receiver nobody waits for the answer; the exchange still runs to its end.
    if (receiver == nullptr || !done) return;
    Q_ASSERT(receiver->thread() == QThread::currentThread());
    // The watcher is the receiver's child: it hands the result over on the receiver's thread, and
    // when the receiver is destroyed first it goes with it and the result is dropped, whichever
    // thread finishes the exchange meanwhile.
    auto* watcher = new QFutureWatcher<CompanionClientResult>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(future);
}

void CompanionSocketClient::poll(std::optional<std::int64_t> foregroundProcessId, std::optional<double> idleSeconds,
                                 QObject* receiver, Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::poll);
    request.foregroundProcessId = foregroundProcessId;
    request.idleSeconds = idleSeconds;
    send(std::move(request), std::nullopt, receiver, std::move(done));
}

void CompanionSocketClient::sendControl(const std::string& action, const std::string& trackingKey,
                                        QObject* receiver, Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::control);
    request.action = action;
    request.trackingKey = trackingKey;
    send(std::move(request), controlTimeoutSeconds, receiver, std::move(done));
}

void CompanionSocketClient::sendPathPermissionRequest(const std::string& trackingKey,
                                                      const std::string& executablePath, QObject* receiver,
                                                      Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::control);
    request.action = "request_permission";
    request.trackingKey = trackingKey;
    request.executablePath = executablePath;
    send(std::move(request), std::nullopt, receiver, std::move(done));
}

void CompanionSocketClient::sendScreenTimeRequest(const std::string& trackingKey, std::int64_t requestedMinutes,
                                                  const std::string& clientRequestId, QObject* receiver,
                                                  Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::requestScreenTime);
    request.trackingKey = trackingKey;
    request.requestedMinutes = requestedMinutes;
    request.clientRequestId = clientRequestId;
    send(std::move(request), screenTimeRequestTimeoutSeconds, receiver, std::move(done));
}

void CompanionSocketClient::sendGuidanceResponse(const std::string& messageId, const std::string& selectedResponse,
                                                 const std::string& action, QObject* receiver,
                                                 Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::guidanceResponse);
    request.guidanceResponse =
        contracts::CompanionGuidanceResponse{.messageId = messageId, .selectedResponse = selectedResponse, .action = action};
    send(std::move(request), guidanceReplyTimeoutSeconds, receiver, std::move(done));
}

void CompanionSocketClient::sendDeviceLockDebug(const std::string& action, std::optional<std::int64_t> remainingSeconds,
                                                std::optional<std::int64_t> unlockCount, QObject* receiver,
                                                Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::deviceLockDebug);
    request.action = action;
    request.remainingSeconds = remainingSeconds;
    request.unlockCount = unlockCount;
    send(std::move(request), std::nullopt, receiver, std::move(done));
}

void CompanionSocketClient::sendSessionLockEdge(const contracts::CompanionSessionLockEdge& edge, QObject* receiver,
                                                Completion done) const {
    auto request = requestFor(contracts::CompanionCommand::sessionLockEdge);
    request.sessionLockEdge = edge;
    send(std::move(request), std::nullopt, receiver, std::move(done));
}

}  // namespace norvale::agent
