#include "web_filter/lumisk_xpc_listener.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/companion_request_decoding.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/platform/signals.hpp"
#include "settings/monitoring_bounds.hpp"
#include "web_filter/lumisk_beacon_codes.hpp"
#include "web_filter/lumisk_diagnostic_records.hpp"

namespace norvale::daemon {
namespace {

using Clock = std::chrono::steady_clock;

Clock::duration toClock(std::chrono::duration<double> seconds) {
    return std::chrono::duration_cast<Clock::duration>(seconds);
}

// The whole request: every byte until the client ends its input. None when the deadline comes
// first, the bytes outgrow `capBytes` or the connection breaks: such a client gets no answer.
std::optional<std::string> readWholeRequest(const platform::UniqueFd& connection, platform::SocketDeadline deadline,
                                            std::size_t capBytes) {
    std::string request;
    std::array<char, 16384> buffer{};
    for (;;) {
        const auto got = platform::receiveSome(connection, buffer, deadline);
        if (!got) return std::nullopt;
        if (*got == 0) return request;
        request.append(buffer.data(), *got);
        if (request.size() > capBytes) return std::nullopt;
    }
}

std::string listenFailure(const platform::ListenError& error, const std::string& path) {
    using Kind = platform::ListenError::Kind;
    switch (error.kind) {
        case Kind::folderFailed:
        case Kind::folderInsecure: return error.message;
        case Kind::socketFailed: return "socket() failed";
        case Kind::pathTooLong: return "socket path too long: " + path;
        case Kind::bindFailed: return "bind() failed for " + path;
        case Kind::listenFailed: return "listen() failed for " + path;
    }
    return "socket() failed";
}

// A command as a log line may quote it: control characters (and the backslash that introduces
// escapes) written as escapes, bytes that are not UTF-8 as "\xNN", and at most
// `loggedCommandCharacters` characters, a longer command ending in "…".
std::string loggable(std::string_view command) {
    std::string out;
    std::size_t characters = 0;
    std::size_t i = 0;
    const auto byteAt = [&](std::size_t at) { return static_cast<unsigned char>(command[at]); };
    while (i < command.size()) {
        if (characters == LumiskXPCListener::loggedCommandCharacters) {
            out += "…";
            break;
        }
        ++characters;
        const unsigned char lead = byteAt(i);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool valid = length != 0 && i + length <= command.size();
        char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char next = byteAt(i + k);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and points past Unicode are not UTF-8 either.
        static constexpr std::array<char32_t, 5> smallest = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (point < smallest[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)) valid = false;
        char escape[16];
        if (!valid) {
            std::snprintf(escape, sizeof escape, "\\x%02X", lead);
            out += escape;
            i += 1;
            continue;
        }
        if (point < 0x20 || point == 0x7F || (point >= 0x80 && point <= 0x9F)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(point));
            out += escape;
        } else if (point == '\\') {
            out += "\\\\";
        } else {
            out.append(command.substr(i, length));
        }
        i += length;
    }
    return out;
}

// Guards the one reply of a call: whichever of the handler and the deadline comes first takes the
// connection and answers on it; the other finds nothing left to answer.
class ReplyOnce {
public:
    explicit ReplyOnce(platform::UniqueFd connection) : connection_(std::move(connection)) {}

    std::optional<platform::UniqueFd> take() {
        std::lock_guard lock(mutex_);
        if (!connection_) return std::nullopt;
        std::optional<platform::UniqueFd> taken(std::move(*connection_));
        connection_.reset();
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<platform::UniqueFd> connection_;
};

}  // namespace

std::unique_ptr<LumiskXPCListener> LumiskXPCListener::machService(
    std::string_view serviceName, const std::filesystem::path& runFolder, CompanionRequestHandler& handler,
    MonitorDiagnostics& diagnostics, const MonitoringOptions& options, LumiskBeaconSink* beacons,
    const platform::WallClock& clock, platform::LogSink* logSink) {
    return std::make_unique<LumiskXPCListener>(Dependencies{
        .handler = handler,
        .diagnostics = diagnostics,
        .clock = clock,
        .socketPath = (runFolder / (std::string(serviceName) + ".sock")).string(),
        .replyTimeout = std::chrono::duration<double>(
            static_cast<double>(MonitoringBounds::lumiskXpcReplyTimeoutSeconds(options))),
        .codeSigningRequirement = options.lumiskClientCodeSigningRequirement,
        .beacons = beacons,
        .logSink = logSink,
    });
}

LumiskXPCListener::LumiskXPCListener(Dependencies dependencies)
    : deps_(std::move(dependencies)),
      replyTimeout_(std::max(deps_.replyTimeout.count(), minimumReplyTimeout)),
      requirement_(contracts::UnicodeText::trimmed(deps_.codeSigningRequirement)),
      logger_(daemonLogger(LumiskXPCListener::logCategory, deps_.logSink)),
      slots_(std::max(deps_.maxConcurrentCalls, 1),
             deps_.maxCallsPerAccount > 0 ? deps_.maxCallsPerAccount
                                          : ConnectionSlots::fairShare(std::max(deps_.maxConcurrentCalls, 1))),
      refusals_(deps_.uptime != nullptr ? *deps_.uptime : systemUptime_, nullptr, deps_.refusalWindow) {}

LumiskXPCListener::~LumiskXPCListener() { stop(); }

std::expected<void, std::string> LumiskXPCListener::start() {
    std::lock_guard lock(lifecycle_);
    if (listener_) return {};
    if (requirement_.empty()) {
        logger_.notice("Lumisk XPC client code-signing requirement is OFF; accepting any client.");
        if (deps_.beacons) deps_.beacons->send(LumiskBeacons::xpcRequirementOff);
        deps_.diagnostics.write(LumiskDiagnosticEvent::xpcRequirementOff,
                                XPCRequirementRecord{std::string(contracts::LumiskXPC::machServiceName)});
    }
    auto listener = platform::UnixListener::listen(deps_.socketPath, std::max(deps_.maxConcurrentCalls, 1));
    if (!listener) {
        const std::string reason = listenFailure(listener.error(), deps_.socketPath);
        logger_.error("Lumisk XPC listener failed to start: " + reason);
        return std::unexpected(reason);
    }
    listener_.emplace(std::move(*listener));
    stopping_.store(false);
    // One worker per call slot: a connection past them waits in the backlog until a slot frees.
    const int workers = std::max(deps_.maxConcurrentCalls, 1);
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this](std::stop_token stop) {
        const platform::AlternateSignalStack signalStack;  // a crash in this thread still leaves a report
        work(stop);
    });
    logger_.info("Lumisk XPC listener resumed.");
    return {};
}

void LumiskXPCListener::stop() {
    std::lock_guard lock(lifecycle_);
    if (!listener_) return;
    stopping_.store(true);
    for (auto& worker : workers_) worker.request_stop();
    listener_->shutdown();  // wakes every worker waiting in accept
    workers_.clear();       // joins them, after the calls they serve
    listener_->removeSocketFile();
    listener_.reset();
    refusals_.tellAll();
}

void LumiskXPCListener::work(std::stop_token stop) {
    platform::SystemSleeper pause;
    while (!stop.stop_requested()) {
        auto connection = listener_->accept();
        if (!connection) {
            const int error = connection.error();
            if (error == EBADF || error == EINVAL) return;  // shut down or closed
            // Out of descriptors or memory: retrying at once would spin.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                pause.sleepFor(std::chrono::milliseconds(10), stop);
            }
            continue;
        }
        serve(std::move(*connection));
    }
}

bool LumiskXPCListener::admits(const CompanionCaller& caller) {
    if (requirement_.empty()) return true;
    LumiskXPCClientProcess client{.uid = caller.uid, .pid = caller.pid};
    if (caller.pid) {
        std::error_code error;
        auto executable = std::filesystem::read_symlink(deps_.procRoot / std::to_string(*caller.pid) / "exe", error);
        if (!error) client.executable = std::move(executable);
    }
    const UncheckableClientRequirement machineCheck;
    const LumiskXPCClientRequirement& check = deps_.requirementCheck ? *deps_.requirementCheck : machineCheck;
    if (check.isSatisfiedBy(client, requirement_)) return true;
    // Every refused client would say the same; the first one says it for all.
    if (!refusalLogged_.exchange(true)) {
        logger_.error("Refused a Lumisk XPC client of uid " + std::to_string(caller.uid) +
                      ": it does not satisfy the client code-signing requirement; later refusals are not logged.");
    }
    return false;
}

void LumiskXPCListener::serve(platform::UniqueFd connection) {
    const auto peer = platform::peerCredentials(connection);
    // A peer the kernel cannot name has no identity to serve.
    if (!peer) return platform::shutdownAndClose(std::move(connection));
    CompanionCaller caller{.uid = peer->uid};
    if (peer->pid && *peer->pid >= 1) caller.pid = static_cast<std::int32_t>(*peer->pid);
    auto slot = slots_.tryTake(caller.uid);
    if (!slot) {
        tellRefusal("busy", "Refused a Lumisk XPC call of uid " + std::to_string(caller.uid) + ": it holds " +
                                std::to_string(slots_.perAccount()) + " calls already",
                    caller);
        // Unread, and without waiting for the client.
        platform::sendWithoutWaiting(connection, errorResponse("serverBusy"));
        return platform::shutdownAndClose(std::move(connection));
    }
    if (!admits(caller)) return platform::shutdownAndClose(std::move(connection));

    const auto request = readWholeRequest(connection, Clock::now() + toClock(deps_.requestReadDeadline),
                                          deps_.requestCapBytes);
    if (!request) return platform::shutdownAndClose(std::move(connection));

    const auto writeDeadline = std::max(toClock(deps_.replyWriteDeadline), Clock::duration(std::chrono::milliseconds(1)));
    const auto answer = [&](platform::UniqueFd socket, std::string bytes) {
        writer_.writeAndClose(std::move(socket), std::move(bytes), Clock::now() + writeDeadline);
    };
    if (stopping_.load()) return answer(std::move(connection), errorResponse("service stopping"));

    ReplyOnce reply(std::move(connection));
    std::optional<std::jthread> deadline;
    try {
        deadline.emplace([&](std::stop_token cancelled) {
            platform::SystemSleeper systemSleeper;
            platform::Sleeper& sleeper = deps_.sleeper ? *deps_.sleeper : systemSleeper;
            (void)sleeper.sleepFor(replyTimeout_, cancelled);
            auto late = reply.take();
            if (!late) return;
            if (deps_.beacons) deps_.beacons->send(LumiskBeacons::xpcTimeout);
            deps_.diagnostics.write(LumiskDiagnosticEvent::xpcTimeout,
                                    XPCTimeoutRecord{std::to_string(caller.uid), replyTimeout_.count()});
            answer(std::move(*late), errorResponse("timeout"));
        });
    } catch (const std::system_error& error) {
        // Without a thread to keep the deadline, the call is still answered, only later.
        logger_.error(std::string("Lumisk XPC call runs without its reply deadline: ") + error.what());
    }
    std::string response = process(*request, caller);
    if (auto socket = reply.take()) answer(std::move(*socket), std::move(response));
    if (deadline) deadline->request_stop();
}

std::string LumiskXPCListener::process(std::string_view bytes, const CompanionCaller& caller) {
    auto request = contracts::CompanionCoding::decodeRequest(bytes);
    if (!request) return errorResponse("malformed request: " + request.error().message);

    const std::string command = contracts::UnicodeText::lowercased(contracts::UnicodeText::trimmed(request->command));
    if (!contracts::LumiskXPC::isAllowedCommand(command)) {
        tellRefusal("command",
                    "Rejected Lumisk XPC command '" + loggable(command) + "' from uid " + std::to_string(caller.uid),
                    caller);
        return errorResponse("command not allowed over Lumisk XPC: " + request->command);
    }
    // The handler gets the command the gate passed, so that what passed is what it dispatches.
    request->command = command;
    const auto response = deps_.handler.handle(*request, caller);
    auto encoded = contracts::CompanionCoding::makeEncoder().encode(response);
    if (!encoded) return errorResponse("response encoding failed");
    return std::move(*encoded);
}

void LumiskXPCListener::tellRefusal(std::string_view kind, const std::string& line, const CompanionCaller& caller) {
    refusals_.note(std::string(kind) + "|" + std::to_string(caller.uid), [this, line](std::int64_t count) {
        logger_.error(count == 1 ? line : line + " (" + std::to_string(count) + " times since last logged)");
    });
}

std::string LumiskXPCListener::errorResponse(std::string_view text) const {
    contracts::CompanionPipeResponse response;
    response.generatedAtUtc = deps_.clock.now();
    response.error = std::string(text);
    auto encoded = contracts::CompanionCoding::makeEncoder().encode(response);
    if (!encoded) return R"({"error":"encoding failed"})";
    return std::move(*encoded);
}

}  // namespace norvale::daemon
