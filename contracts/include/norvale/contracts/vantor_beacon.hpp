#pragma once

#include "norvale/contracts/url.hpp"
#include "norvale/platform/http_client.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/uptime_clock.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace norvale::contracts {

// Fire-and-forget beacons: short codes carried in the path of an HTTP GET to the maker's web
// origin. Only whether an HTTP answer arrived matters; a send never blocks and never fails loudly.
//
// One background worker carries every send of the object in turn; the pause before a retry is a
// due time in its queue, not a blocked thread, so later sends go out meanwhile. The queue holds at
// most `queueCapacity` sends: when it is full, the oldest waiting send is dropped (its completion
// receives false), so the newest beacons, such as a watchdog exit, are the ones that go out.
class VantorBeacon {
public:
    using Completion = std::function<void(bool delivered)>;

    static constexpr double requestTimeout = 10.0;  // seconds every sender passes as the time-out
    static constexpr int tries = 3;                  // attempts of the one-code send
    static constexpr double retryDelay = 2.0;        // seconds every sender passes as the retry delay
    static constexpr std::string_view platform = "m";
    static constexpr std::string_view defaultOrigin = "https://www.norvale.com";
    static constexpr std::string_view originFilePath = "/Library/Application Support/Norvale/beacon-origin.txt";
    static constexpr std::size_t queueCapacity = 64;

    struct Settings {
        std::optional<Url> origin{};           // absent: every send fails at once
        std::string component{};               // "mr", "nmh" or "app"
        std::optional<std::string> version{};  // absent or empty is written "unknown"
        std::string userAgentProduct{};
        double timeoutSeconds = requestTimeout;
        double retryDelaySeconds = retryDelay;
    };

    // Reads `uptime` once as the start of every beacon's t. The three services must outlive the
    // beacon. The beacon draws its run identifier from the system random number generator.
    VantorBeacon(Settings settings, norvale::platform::HttpClient& http, norvale::platform::UptimeClock& uptime,
                 norvale::platform::Sleeper& sleeper);
    // Stops the worker at once (a transfer under way is abandoned); sends still waiting complete
    // with false.
    ~VantorBeacon();
    VantorBeacon(const VantorBeacon&) = delete;
    VantorBeacon& operator=(const VantorBeacon&) = delete;

    const std::string& run() const { return run_; }
    const std::string& component() const { return component_; }
    const std::string& page() const { return page_; }
    const std::string& userAgent() const { return userAgent_; }

    // One variable part of a code made safe: "-" becomes "_", and everything but ASCII letters,
    // digits, ".", "_" and "~" is dropped.
    static std::string field(std::string_view text);

    // "/nvtix/m/<code>/<t>/.../<run>/<page>/0/<component>", with t written with one decimal.
    std::string path(const std::vector<std::string>& codes, double sinceStart) const;

    // Queues one beacon of `codes`, tried up to `attempts` times (at least once) `retryDelay` apart,
    // and returns at once. `done`, when given, is called exactly once: true when any HTTP answer
    // arrived (whatever its status), false otherwise. With no codes or no origin it is called with
    // false before this returns.
    void send(std::vector<std::string> codes, int attempts, Completion done = {});
    // The same with one code and `tries` attempts.
    void send(std::string code, Completion done = {});

    // Sends `codes` with one attempt and blocks until it completes or `limitSeconds` have passed;
    // the transfer goes on in the background after an early return.
    void sendAndWait(std::vector<std::string> codes, double limitSeconds);

    // The beacon origin for the service address `apiAddress`: "https://www." and the rest of its
    // host after a leading "api." (letter case ignored, host lowered); none for anything else.
    static std::optional<Url> wwwOrigin(std::string_view apiAddress);
    // With an origin, writes its text atomically with mode 0644; without, removes the file.
    // Failures are ignored: the reader then finds no origin, which means no beacons.
    static void writeOrigin(const std::optional<Url>& origin, const std::filesystem::path& file);
    // The http or https origin (no path beyond "/") held in `file`; none for anything else.
    static std::optional<Url> readOrigin(const std::filesystem::path& file);

private:
    struct Pending {
        std::uint64_t sequence = 0;  // order of the original send; the smallest is the oldest
        std::string url;
        int attemptsLeft = 1;
        double due = 0;  // uptime reading from which the next attempt may start
        Completion done;
    };

    std::optional<std::string> urlFor(const std::vector<std::string>& codes) const;
    std::optional<Pending> admit(Pending pending);  // caller holds mutex_; returns a dropped send
    void work(std::stop_token stop);

    const std::string run_;
    const std::string component_;
    const std::optional<Url> origin_;
    const std::string page_;
    const std::string userAgent_;
    const double timeoutSeconds_;
    const double retryDelaySeconds_;
    norvale::platform::HttpClient& http_;
    norvale::platform::UptimeClock& uptime_;
    norvale::platform::Sleeper& sleeper_;
    const double started_;

    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::vector<Pending> pending_;
    std::uint64_t nextSequence_ = 0;
    std::stop_source* wake_ = nullptr;  // set while the worker sleeps until a due time
    std::jthread worker_;               // started by the first queued send; last, so stopped first
};

}  // namespace norvale::contracts
