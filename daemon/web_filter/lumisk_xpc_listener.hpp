#pragma once
// The daemon's service for the Safari extension's native handler: a Unix stream socket named after
// the service in the companion socket's folder. A client connects, writes one companion request
// (JSON, no newline), shuts its write side and reads one companion response (JSON, no newline)
// until the listener closes the connection. Only the commands of LumiskXPC::allowedCommands pass;
// they go to the same request handler that serves the companion socket, with the caller the
// kernel names for the connection.
//
// Every request that arrives whole is answered exactly once by its reply deadline: the handler's
// response, or an error response ("malformed request: ...", "command not allowed over Lumisk
// XPC: ...", "response encoding failed", "timeout", "service stopping"). A connection whose
// request is not whole within the read deadline, or grows past the request cap, is closed
// unanswered, as is one refused by a client requirement.
//
// No account holds more than its share of the call slots: a connection of an account that holds
// its share is answered "serverBusy" at once, unread, so one account that holds or floods
// connections leaves slots for every other. Such refusals and rejected commands are logged once a
// minute per account (RefusalSummary).
//
// Threads: one worker per call slot, each waiting in accept and serving the call it accepted; a
// call whose handler is late holds its slot until the handler returns, so slow handlers can never
// pile up threads. Each call has a second thread that waits out its reply deadline.

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "companion/companion_caller.hpp"
#include "companion/companion_request_handler.hpp"
#include "companion/connection_slots.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "diagnostics/refusal_summary.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/socket_write_finisher.hpp"
#include "norvale/platform/system_log.hpp"
#include "norvale/platform/unix_socket_listener.hpp"
#include "norvale/platform/uptime_clock.hpp"
#include "norvale/platform/wall_clock.hpp"
#include "settings/monitoring_options.hpp"
#include "web_filter/lumisk_beacon_sink.hpp"
#include "web_filter/lumisk_xpc_client_requirement.hpp"

namespace norvale::daemon {

class LumiskXPCListener {
public:
    static constexpr std::string_view logCategory = "lumisk-xpc";
    // The shortest reply deadline the listener accepts.
    static constexpr double minimumReplyTimeout = 0.05;
    // The longest command, in characters, that a log line quotes; a longer one is cut and marked.
    static constexpr std::size_t loggedCommandCharacters = 64;

    struct Dependencies {
        CompanionRequestHandler& handler;
        MonitorDiagnostics& diagnostics;
        const platform::WallClock& clock;  // stamps error responses
        std::string socketPath;
        std::chrono::duration<double> replyTimeout{5.0};  // raised to minimumReplyTimeout
        std::string codeSigningRequirement{};             // trimmed; empty: any client is served
        LumiskBeaconSink* beacons = nullptr;              // none: no beacons
        // Checks clients against a set requirement; null: this machine's, which refuses them all.
        const LumiskXPCClientRequirement* requirementCheck = nullptr;
        int maxConcurrentCalls = 32;
        int maxCallsPerAccount = 0;  // the most of them one account holds; 0 or less: a quarter of them
        std::chrono::duration<double> requestReadDeadline{5.0};
        std::size_t requestCapBytes = 2'097'152;
        // The whole reply is written, or abandoned, within this time from its first byte.
        std::chrono::duration<double> replyWriteDeadline{5.0};
        platform::Sleeper* sleeper = nullptr;  // waits out reply deadlines; the system's when null
        platform::LogSink* logSink = nullptr;  // the default sink when null
        std::filesystem::path procRoot = "/proc";  // where a peer's executable is looked up
        const platform::UptimeClock* uptime = nullptr;  // times the refusal summary; the system's when null
        std::chrono::duration<double> refusalWindow = RefusalSummary::defaultWindow;
    };

    // The listener of the service `serviceName` in `runFolder`, with the reply deadline and client
    // requirement of `options` (a deadline below 1 s counts as 1 s).
    static std::unique_ptr<LumiskXPCListener> machService(std::string_view serviceName,
                                                          const std::filesystem::path& runFolder,
                                                          CompanionRequestHandler& handler,
                                                          MonitorDiagnostics& diagnostics,
                                                          const MonitoringOptions& options, LumiskBeaconSink* beacons,
                                                          const platform::WallClock& clock,
                                                          platform::LogSink* logSink = nullptr);

    // Touches nothing; every reference in `dependencies` must outlive the listener.
    explicit LumiskXPCListener(Dependencies dependencies);
    // Stops the listener.
    ~LumiskXPCListener();

    LumiskXPCListener(const LumiskXPCListener&) = delete;
    LumiskXPCListener& operator=(const LumiskXPCListener&) = delete;

    // Without a requirement: logs that any client is accepted, sends its beacon and writes its
    // diagnostic event first. Then listens (the socket file open to every local user) and starts
    // the workers. Fails with the reason when the socket cannot be made; nothing then listens.
    // Called once.
    std::expected<void, std::string> start();

    // Stops accepting and removes the socket file; a request read after this began is answered
    // "service stopping". Returns once the calls in progress have ended. Safe to call again.
    void stop();

    const std::string& socketPath() const { return deps_.socketPath; }
    double replyTimeoutSeconds() const { return replyTimeout_.count(); }
    const std::string& codeSigningRequirement() const { return requirement_; }

    // The reply bytes for an error text: a whole response of the running service.
    std::string errorResponse(std::string_view text) const;

private:
    void work(std::stop_token stop);
    void serve(platform::UniqueFd connection);
    bool admits(const CompanionCaller& caller);
    std::string process(std::string_view request, const CompanionCaller& caller);
    // Logs `line` through the summary, as the refusal of `kind` to `caller`.
    void tellRefusal(std::string_view kind, const std::string& line, const CompanionCaller& caller);

    Dependencies deps_;
    const std::chrono::duration<double> replyTimeout_;
    const std::string requirement_;
    const platform::Logger logger_;
    ConnectionSlots slots_;
    platform::SystemUptimeClock systemUptime_;
    RefusalSummary refusals_;  // after what its tellings use, so it goes first
    std::atomic<bool> stopping_{false};
    std::atomic<bool> refusalLogged_{false};
    platform::SocketWriteFinisher writer_;
    std::mutex lifecycle_;  // start and stop
    std::optional<platform::UnixListener> listener_;
    std::vector<std::jthread> workers_;
};

}  // namespace norvale::daemon
