#include "companion/companion_socket_server.hpp"

#include <cerrno>

#include "companion/companion_diagnostic_records.hpp"
#include "companion/companion_request_reading.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/signals.hpp"

namespace norvale::daemon {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration toClock(std::chrono::duration<double> seconds) {
    return std::chrono::duration_cast<Clock::duration>(seconds);
}

std::optional<CompanionCaller> callerOf(const platform::UniqueFd& connection) {
    const auto peer = platform::peerCredentials(connection);
    if (!peer) return std::nullopt;
    CompanionCaller caller{.uid = peer->uid, .pid = std::nullopt};
    if (peer->pid) caller.pid = static_cast<std::int32_t>(*peer->pid);
    return caller;
}

CompanionSocketError startError(const platform::ListenError& error, std::string_view path) {
    using Kind = platform::ListenError::Kind;
    switch (error.kind) {
        case Kind::folderFailed:
        case Kind::folderInsecure: return CompanionSocketError::bindFailed(error.message);
        case Kind::socketFailed: return CompanionSocketError::bindFailed("socket() failed");
        case Kind::pathTooLong: return CompanionSocketError::bindFailed("socket path too long");
        case Kind::bindFailed: return CompanionSocketError::bindFailed("bind() failed for " + std::string(path));
        case Kind::listenFailed: return CompanionSocketError::bindFailed("listen() failed");
    }
    return CompanionSocketError::bindFailed("socket() failed");
}

// Failures of accept that last while descriptors or memory are short: retrying at once would spin.
bool isShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// Gives the slot back exactly once, on whichever path the connection leaves first.
class Slot {
public:
    explicit Slot(std::atomic<int>& count) : count_(&count) {}
    ~Slot() { release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    void release() {
        if (count_) count_->fetch_sub(1);
        count_ = nullptr;
    }

private:
    std::atomic<int>* count_;
};

}  // namespace

CompanionSocketServer::CompanionSocketServer(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      presence_(deps_.presence ? deps_.presence
                               : std::make_shared<CompanionPresenceTracker>(
                                     deps_.diagnostics, std::string(contracts::VantorPaths::emBinary))),
      sleeper_(deps_.sleeper),
      logger_(daemonLogger(CompanionSocketServer::logCategory, deps_.logSink)) {}

CompanionSocketServer::~CompanionSocketServer() { stop(); }

std::expected<void, CompanionSocketError> CompanionSocketServer::start() {
    std::lock_guard lock(lifecycle_);
    if (listener_) return {};
    auto listener = platform::UnixListener::listen(deps_.socketPath, listenBacklog);
    if (!listener) return std::unexpected(startError(listener.error(), deps_.socketPath));
    listener_.emplace(std::move(*listener));
    logger_.info("Companion socket ready at " + deps_.socketPath);

    // One worker per slot, and one more that is free to accept, and refuse, while every slot is taken.
    const int workers = std::max(deps_.maxConcurrentConnections, 0) + 1;
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        work(stop);
    });
    return {};
}

void CompanionSocketServer::stop() {
    std::lock_guard lock(lifecycle_);
    if (!listener_) return;
    for (auto& worker : workers_) worker.request_stop();
    listener_->shutdown();  // wakes every worker waiting in accept
    workers_.clear();       // joins them, after the connections they serve
    listener_->removeSocketFile();
    listener_.reset();
}

void CompanionSocketServer::work(std::stop_token stop) {
    platform::SystemSleeper systemSleeper;
    platform::Sleeper& sleeper = sleeper_ ? *sleeper_ : systemSleeper;
    while (!stop.stop_requested()) {
        auto connection = listener_->accept();
        if (!connection) {
            const int error = connection.error();
            if (error == EBADF || error == EINVAL) return;  // shut down or closed
            if (isShortage(error)) sleeper.sleepFor(deps_.acceptRetryPause, stop);
            continue;
        }
        if (inProgress_.fetch_add(1) >= deps_.maxConcurrentConnections) {
            inProgress_.fetch_sub(1);
            refuseBusy(std::move(*connection));
            continue;
        }
        serve(std::move(*connection));
    }
}

void CompanionSocketServer::serve(platform::UniqueFd connection) {
    Slot slot(inProgress_);
    const auto deadline = Clock::now() + toClock(deps_.requestReadDeadline);
    const auto caller = callerOf(connection);
    const auto request = readCompanionRequest(connection, deadline);

    std::string answer;
    if (!request) {
        if (request.error().kind == CompanionSocketError::Kind::requestReadTimeout) {
            slot.release();
            refuseLate(std::move(connection), caller);
            return;
        }
        logger_.error("Companion connection failed: " + request.error().text());
        answer = errorAnswer(request.error().text());
    } else {
        // Before the bytes are looked at, so that an agent's empty connection still counts as a sign of life.
        if (caller) presence_->observe(*caller);
        if (request->empty()) {
            slot.release();
            platform::shutdownAndClose(std::move(connection));
            return;
        }
        answer = answerFor(*request, caller);
    }
    slot.release();  // the slot is free once the answer is ready
    writeAndClose(std::move(connection), answer);
}

std::string CompanionSocketServer::answerFor(std::string_view request, const std::optional<CompanionCaller>& caller) {
    auto decoded = contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeRequest>(request);
    if (!decoded) {
        logger_.error("Companion request failed: " + decoded.error().message);
        return errorAnswer(decoded.error().message);
    }
    const auto response = deps_.handler.handle(*decoded, caller);
    auto encoded = contracts::CompanionCoding::makeEncoder().encode(response);
    if (!encoded) {
        logger_.error("Companion request failed: " + encoded.error().message);
        return errorAnswer(encoded.error().message);
    }
    return std::move(*encoded);
}

std::string CompanionSocketServer::errorAnswer(const std::string& text) const {
    contracts::CompanionPipeResponse response;
    response.generatedAtUtc = deps_.clock.now();
    response.error = text;
    // Without even an error response, the client gets the bare newline.
    return contracts::CompanionCoding::makeEncoder().encode(response).value_or(std::string());
}

void CompanionSocketServer::refuseBusy(platform::UniqueFd connection) {
    const auto caller = callerOf(connection);
    const auto error = CompanionSocketError::serverBusy();
    logger_.error("Companion connection refused: " + error.text());
    CompanionConnectionRefused payload{.reason = "server_busy", .limit = deps_.maxConcurrentConnections};
    if (caller) {
        payload.callerUid = caller->uid;
        payload.callerPid = caller->pid;
    }
    deps_.diagnostics.write(DiagnosticEvent::companionConnectionRefused, payload);
    // The request is never read, and the refusing worker never waits for this client.
    platform::sendWithoutWaiting(connection, errorAnswer(error.text()) + "\n");
    platform::shutdownAndClose(std::move(connection));
}

void CompanionSocketServer::refuseLate(platform::UniqueFd connection, const std::optional<CompanionCaller>& caller) {
    const auto error = CompanionSocketError::requestReadTimeout();
    logger_.error("Companion connection refused: " + error.text());
    CompanionConnectionRefused payload{.reason = "request_read_timeout",
                                       .deadlineSeconds = deps_.requestReadDeadline.count()};
    if (caller) {
        payload.callerUid = caller->uid;
        payload.callerPid = caller->pid;
    }
    deps_.diagnostics.write(DiagnosticEvent::companionConnectionRefused, payload);
    writeAndClose(std::move(connection), errorAnswer(error.text()));
}

void CompanionSocketServer::writeAndClose(platform::UniqueFd connection, const std::string& answer) {
    const auto allowed = std::max(toClock(deps_.responseWriteDeadline), Clock::duration(std::chrono::milliseconds(1)));
    writer_.writeAndClose(std::move(connection), answer + "\n", Clock::now() + allowed);
}

}  // namespace norvale::daemon
