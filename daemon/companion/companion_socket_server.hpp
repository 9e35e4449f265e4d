#pragma once
// The daemon's end of the companion protocol. Local clients connect to a Unix stream socket, write
// one request line and read one response line; the server identifies each caller by the socket's
// peer credentials, lets the presence tracker note session agents, hands the decoded request to the
// request handler and writes its answer back. A bad or late connection gets an error response
// rather than being dropped, except one that sends nothing at all.
//
// The slots are shared fairly: no account holds more than its share of them, so one account that
// holds or floods connections leaves slots for root and every other account; its connections
// beyond its share are answered "serverBusy" like those beyond the limit. Refusals, and failed
// connections, are told once a minute per kind and account (RefusalSummary), so a flood cannot
// push the logs' history out.
//
// Threads: a fixed pool of workers, one per connection slot and one more, all waiting in accept. A
// worker serves the connection it accepted on its own thread, so a slow client or a slow handler
// holds one slot and nothing else. The spare worker always accepts while every slot is taken and
// answers "serverBusy" at once with one send that does not wait. What a slowly reading client has
// not taken of its answer is finished by one writer thread, each answer ending at its write deadline.

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "companion/companion_caller.hpp"
#include "companion/companion_presence_tracker.hpp"
#include "companion/companion_request_handler.hpp"
#include "companion/companion_diagnostic_records.hpp"
#include "companion/companion_socket_error.hpp"
#include "companion/connection_slots.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "diagnostics/refusal_summary.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/socket_write_finisher.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/unix_socket_listener.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace norvale::daemon {

class CompanionSocketServer {
public:
    static constexpr std::string_view logCategory = "ipc";
    // The listen backlog; it does not follow the connection limit.
    static constexpr int listenBacklog = 32;

    struct Dependencies {
        MonitorDiagnostics& diagnostics;
        const platform::WallClock& clock;  // stamps error responses
        CompanionRequestHandler& handler;
        std::string socketPath;
        // Made with the installed agent's path and the proc file system when null.
        std::shared_ptr<CompanionPresenceTracker> presence = nullptr;
        int maxConcurrentConnections = 32;
        // The most of them one account holds at once; 0 or less: a quarter of them.
        int maxConnectionsPerAccount = 0;
        std::chrono::duration<double> requestReadDeadline{5.0};
        // The whole answer is written, or abandoned, within this time from its first byte.
        std::chrono::duration<double> responseWriteDeadline{5.0};
        // The pause after accept fails for want of descriptors or memory.
        std::chrono::duration<double> acceptRetryPause{0.010};
        platform::Sleeper* sleeper = nullptr;   // the system's when null
        platform::LogSink* logSink = nullptr;   // the default sink when null
        const platform::UptimeClock* uptime = nullptr;  // times the refusal summary; the system's when null
        std::chrono::duration<double> refusalWindow = RefusalSummary::defaultWindow;
    };

    // Touches nothing; every reference in `dependencies` must outlive the server.
    explicit CompanionSocketServer(Dependencies dependencies);
    // Stops the server.
    ~CompanionSocketServer();

    CompanionSocketServer(const CompanionSocketServer&) = delete;
    CompanionSocketServer& operator=(const CompanionSocketServer&) = delete;

    // Prepares the socket's folder, replaces any stale socket file, listens (the file open to every
    // local user) and starts the workers. Fails with bindFailed: "socket() failed", "socket path too
    // long", "bind() failed for <path>", "listen() failed", "insecure socket directory <path>", or
    // the folder's creation error; nothing is then left listening. Called once.
    std::expected<void, CompanionSocketError> start();

    // Stops accepting, removes the socket file and returns once the connections in progress have
    // finished (each bounded by its deadlines and its handler). Safe to call more than once.
    void stop();

    // Connections accepted and not yet finished, up to the moment their answer is ready.
    int connectionsInProgress() const { return slots_.inUse(); }

private:
    void work(std::stop_token stop);
    void serve(platform::UniqueFd connection, ConnectionSlots::Slot slot, const std::optional<CompanionCaller>& caller);
    void refuseBusy(platform::UniqueFd connection, const std::optional<CompanionCaller>& caller, int limit);
    void refuseLate(platform::UniqueFd connection, const std::optional<CompanionCaller>& caller);
    // Tells a refusal of `kind` through the summary: the system-log line `line` (with the count
    // when it stands for several) and, when there is one, the diagnostic record `payload`.
    void tellRefusal(std::string_view kind, const std::string& line, const std::optional<CompanionCaller>& caller,
                     std::optional<CompanionConnectionRefused> payload);
    void writeAndClose(platform::UniqueFd connection, std::string answer);
    std::string errorAnswer(const std::string& text) const;
    std::string answerFor(std::string_view request, const std::optional<CompanionCaller>& caller);

    Dependencies deps_;
    std::shared_ptr<CompanionPresenceTracker> presence_;
    platform::Sleeper* sleeper_;
    const platform::Logger logger_;
    ConnectionSlots slots_;
    platform::SystemUptimeClock systemUptime_;
    RefusalSummary refusals_;  // after what its tellings use, so it goes first
    platform::SocketWriteFinisher writer_;
    std::mutex lifecycle_;  // start and stop
    std::optional<platform::UnixListener> listener_;
    std::vector<std::jthread> workers_;
};

}  // namespace norvale::daemon
