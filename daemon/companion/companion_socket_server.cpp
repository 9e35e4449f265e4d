#include "companion/companion_socket_server.hpp"

#include <cerrno>

#include "companion/companion_request_reading.hpp"
#include "companion/companion_response_text.hpp"
#include "diagnostics/diagnostic_events.hpp"
#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/companion_request_decoding.hpp"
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

std::optional<std::uint32_t> uidOf(const std::optional<CompanionCaller>& caller) {
    return caller ? std::optional<std::uint32_t>(caller->uid) : std::nullopt;
}

}  // namespace

CompanionSocketServer::CompanionSocketServer(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      presence_(deps_.presence ? deps_.presence
                               : std::make_shared<CompanionPresenceTracker>(
                                     deps_.diagnostics, std::string(contracts::VantorPaths::emBinary))),
      sleeper_(deps_.sleeper),
      logger_(daemonLogger(CompanionSocketServer::logCategory, deps_.logSink)),
      slots_(deps_.maxConcurrentConnections,
             deps_.maxConnectionsPerAccount > 0 ? deps_.maxConnectionsPerAccount
                                                : ConnectionSlots::fairShare(deps_.maxConcurrentConnections)),
      refusals_(deps_.uptime != nullptr ? *deps_.uptime : systemUptime_, nullptr, deps_.refusalWindow) {}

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
    refusals_.tellAll();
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
        const auto caller = callerOf(*connection);
        auto slot = slots_.tryTake(uidOf(caller));
        if (!slot) {
            const bool shareTaken = slot.error() == ConnectionSlots::Refusal::shareTaken;
            refuseBusy(std::move(*connection), caller, shareTaken ? slots_.perAccount() : slots_.total());
            continue;
        }
        serve(std::move(*connection), std::move(*slot), caller);
    }
}

void CompanionSocketServer::serve(platform::UniqueFd connection, ConnectionSlots::Slot slot,
                                  const std::optional<CompanionCaller>& caller) {
    const auto deadline = Clock::now() + toClock(deps_.requestReadDeadline);
    const auto request = readCompanionRequest(connection, deadline);

    std::string answer;
    if (!request) {
        if (request.error().kind == CompanionSocketError::Kind::requestReadTimeout) {
            slot.release();
            refuseLate(std::move(connection), caller);
            return;
        }
        tellRefusal("failed", "Companion connection failed: " + request.error().text(), caller, std::nullopt);
        answer = errorAnswer(request.error().text());
    } else if (request->empty()) {
        // Whatever its bytes, or none, a connection of the agent is a sign of life.
        if (caller) presence_->observe(*caller);
        slot.release();
        platform::shutdownAndClose(std::move(connection));
        return;
    } else {
        answer = answerFor(*request, caller);
    }
    slot.release();  // the slot is free once the answer is ready
    writeAndClose(std::move(connection), std::move(answer));
    // After the answer, which the reads of the caller's process need not hold up.
    if (request && caller) presence_->observe(*caller);
}

std::string CompanionSocketServer::answerFor(std::string_view request, const std::optional<CompanionCaller>& caller) {
    auto decoded = contracts::CompanionCoding::decodeRequest(request);
    if (!decoded) {
        tellRefusal("undecodable", "Companion request failed: " + decoded.error().message, caller, std::nullopt);
        return errorAnswer(decoded.error().message);
    }
    return companionResponseText(deps_.handler.handle(*decoded, caller));
}

std::string CompanionSocketServer::errorAnswer(const std::string& text) const {
    contracts::CompanionPipeResponse response;
    response.generatedAtUtc = deps_.clock.now();
    response.error = text;
    return companionResponseText(response);
}

void CompanionSocketServer::refuseBusy(platform::UniqueFd connection, const std::optional<CompanionCaller>& caller,
                                       int limit) {
    const auto error = CompanionSocketError::serverBusy();
    tellRefusal("busy", "Companion connection refused: " + error.text(), caller,
                CompanionConnectionRefused{.reason = "server_busy", .limit = limit});
    // The request is never read, and the refusing worker never waits for this client.
    platform::sendWithoutWaiting(connection, errorAnswer(error.text()) + "\n");
    platform::shutdownAndClose(std::move(connection));
}

void CompanionSocketServer::refuseLate(platform::UniqueFd connection, const std::optional<CompanionCaller>& caller) {
    const auto error = CompanionSocketError::requestReadTimeout();
    tellRefusal("late", "Companion connection refused: " + error.text(), caller,
                CompanionConnectionRefused{.reason = "request_read_timeout",
                                           .deadlineSeconds = deps_.requestReadDeadline.count()});
    writeAndClose(std::move(connection), errorAnswer(error.text()));
}

void CompanionSocketServer::tellRefusal(std::string_view kind, const std::string& line,
                                        const std::optional<CompanionCaller>& caller,
                                        std::optional<CompanionConnectionRefused> payload) {
    const std::string from = caller ? "uid " + std::to_string(caller->uid) : std::string("an unknown peer");
    if (payload && caller) {
        payload->callerUid = caller->uid;
        payload->callerPid = caller->pid;
    }
    refusals_.note(std::string(kind) + "|" + from, [this, line, from, payload](std::int64_t count) mutable {
        if (count == 1) {
            logger_.error(line);
        } else {
            logger_.error(line + " (" + std::to_string(count) + " times from " + from + " since last logged)");
        }
        if (!payload) return;
        if (count > 1) payload->count = count;
        deps_.diagnostics.write(DiagnosticEvent::companionConnectionRefused, *payload);
    });
}

void CompanionSocketServer::writeAndClose(platform::UniqueFd connection, std::string answer) {
    const auto allowed = std::max(toClock(deps_.responseWriteDeadline), Clock::duration(std::chrono::milliseconds(1)));
    answer.push_back('\n');
    writer_.writeAndClose(std::move(connection), std::move(answer), Clock::now() + allowed);
}

}  // namespace norvale::daemon
