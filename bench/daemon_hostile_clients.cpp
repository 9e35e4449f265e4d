// What hostile local clients cost the daemon (build it as Release), read from /proc and from the
// clients' own clocks:
//   HostileWebVisits: a child sends 1,000 "web_visit" requests of two 1 MB hosts each (at the 2 MiB
//     request cap), one connection each; the daemon's resident memory before, after and at its peak
//     (rss_before_MiB, rss_after_MiB, rss_peak_MiB) and how many were refused (refused).
//   PollUnderFlood/0 (companion socket) and /1 (the web filter's service socket): another account
//     opens 1,000 connections and holds them idle, opening a new one for each the daemon drops,
//     while the child polls 50 times, 20 ms apart; the polls' latency, connect to whole answer
//     (p50_ms, p99_ms, max_ms), the polls that got an error or nothing (failures), and what the
//     diagnostic log grew by meanwhile (log_growth_bytes).
// The clients are processes of their own under uids that no account holds. Needs root; otherwise
// each case says so and stops.

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "support/daemon_under_bench.hpp"
#include "support/latencies.hpp"

namespace {

using namespace norvale::bench;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A connected client socket, or -1.
int hostileConnect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Sends `request`, ends the input and reads the whole answer; empty when there was none.
std::string hostileExchange(const std::string& path, const std::string& request) {
    const int fd = hostileConnect(path);
    if (fd < 0) return {};
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t wrote = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    std::array<char, 65536> buffer{};
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) answer.append(buffer.data(), static_cast<std::size_t>(got));
    ::close(fd);
    return answer;
}

// Whether `answer` is a whole answer whose "error" is empty or missing.
bool answeredWithoutError(const std::string& answer) {
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object()) return false;
    const auto error = parsed.find("error");
    return error == parsed.end() || error->is_null() || (error->is_string() && error->get<std::string>().empty());
}

// Runs `work` in a process of its own under `uid`; its exit status.
template <class Work>
pid_t runAs(uid_t uid, Work work) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(126);
        ::_exit(work());
    }
    return pid;
}

int awaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double statusMiB(pid_t pid, std::string_view key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) return std::atof(line.c_str() + key.size()) / 1024.0;
    }
    return -1;
}

// A data root whose daemon guards `child`, with the diagnostic log on; open to every account. The
// guarded child may run this program (its clients), which the daemon would otherwise end.
struct HostileSetup {
    uid_t child = freePersonUid();
    BenchDataRoot root{child, ""};
    HostileSetup() {
        const std::string programs = fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
        std::ofstream(root.path() / "appsettings.local.json")
            << R"({"Monitoring":{"enableDiagnostics":true,"childExecutionAllowedPathPrefixes":[")" << programs
            << R"("]},"RemoteSync":{"baseUrl":"http://localhost"}})";
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    }
    std::string companion() const { return (root.path() / "run/vantor.sock").string(); }
    std::string service() const { return (root.path() / "run/com.norvale.vantor.lumisk.sock").string(); }
    fs::path log() const { return root.path() / "logs/monitor.jsonl"; }
};

void HostileWebVisits(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root: clients under other uids");
        return;
    }
    HostileSetup setup;
    BenchDaemon daemon(setup.root, false);
    if (!daemon.ready()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    const double before = statusMiB(daemon.pid(), "VmRSS:");
    for (auto _ : state) {
        // The exit status is the number of refusals over 4 (an exit status holds only a byte).
        const pid_t client = runAs(setup.child, [&setup] {
            int refused = 0;
            for (int i = 0; i < 1000; ++i) {
                const std::string request = R"({"command":"web_visit","web_visits":[{"host":")" +
                                            std::string(1'000'000, 'a') + std::to_string(i) + R"("},{"host":")" +
                                            std::string(1'000'000, 'b') + "\"}]}\n";
                if (hostileExchange(setup.companion(), request).find("request refused") != std::string::npos) ++refused;
            }
            return refused / 4;
        });
        state.counters["refused"] = awaitExit(client) * 4;
    }
    std::this_thread::sleep_for(1s);
    state.counters["rss_before_MiB"] = before;
    state.counters["rss_after_MiB"] = statusMiB(daemon.pid(), "VmRSS:");
    state.counters["rss_peak_MiB"] = statusMiB(daemon.pid(), "VmHWM:");
}
BENCHMARK(HostileWebVisits)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void PollUnderFlood(benchmark::State& state) {
    if (::geteuid() != 0) {
        state.SkipWithError("needs root: clients under other uids");
        return;
    }
    HostileSetup setup;
    const bool service = state.range(0) == 1;
    const std::string socket = service ? setup.service() : setup.companion();
    BenchDaemon daemon(setup.root, false);
    if (!daemon.ready()) {
        state.SkipWithError("the daemon did not start");
        return;
    }
    uid_t flooder = setup.child + 1;
    while (::getpwuid(flooder) != nullptr) ++flooder;
    const auto logSize = [&setup] {
        std::error_code missing;
        const auto size = fs::file_size(setup.log(), missing);
        return missing ? std::uintmax_t{0} : size;
    };
    const std::uintmax_t logBefore = logSize();

    std::vector<double> latencies;
    int failures = 0;
    for (auto _ : state) {
        const pid_t flood = runAs(flooder, [&socket] {
            std::vector<int> held;
            int opened = 0;
            const auto start = std::chrono::steady_clock::now();
            while (opened < 1000 || std::chrono::steady_clock::now() - start < 3s) {
                std::vector<pollfd> watched;
                for (const int fd : held) watched.push_back({fd, POLLIN, 0});
                ::poll(watched.data(), watched.size(), 0);
                std::vector<int> still;
                for (const auto& entry : watched) {
                    if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                        ::close(entry.fd);
                    } else {
                        still.push_back(entry.fd);
                    }
                }
                held = std::move(still);
                if (opened < 1000) {
                    if (const int fd = hostileConnect(socket); fd >= 0) {
                        held.push_back(fd);
                        ++opened;
                    }
                } else {
                    std::this_thread::sleep_for(5ms);
                }
            }
            return 0;
        });
        std::this_thread::sleep_for(200ms);  // the flood under way
        int pipeEnds[2];
        if (::pipe(pipeEnds) != 0) std::abort();
        const pid_t poller = runAs(setup.child, [&] {
            const std::string request =
                service ? R"({"command":"lumisk_liveness","lumisk_liveness":{"kind":"heartbeat","browser":"chrome","extension_version":"1.0"}})"
                        : std::string(R"({"command":"poll"})") + "\n";
            for (int i = 0; i < 50; ++i) {
                const double start = monotonicSeconds();
                const std::string answer = hostileExchange(socket, request);
                double milliseconds = (monotonicSeconds() - start) * 1000.0;
                // A failed poll is sent as a negative latency.
                if (!answeredWithoutError(answer)) milliseconds = -milliseconds - 1;
                if (::write(pipeEnds[1], &milliseconds, sizeof milliseconds) != sizeof milliseconds) return 1;
                std::this_thread::sleep_for(20ms);
            }
            return 0;
        });
        ::close(pipeEnds[1]);
        for (double milliseconds; ::read(pipeEnds[0], &milliseconds, sizeof milliseconds) == sizeof milliseconds;) {
            if (milliseconds < 0) {
                ++failures;
                milliseconds = -milliseconds - 1;
            }
            latencies.push_back(milliseconds);
        }
        ::close(pipeEnds[0]);
        awaitExit(poller);
        awaitExit(flood);
    }
    std::ranges::sort(latencies);
    state.counters["p50_ms"] = percentileOfSorted(latencies, 0.50);
    state.counters["p99_ms"] = percentileOfSorted(latencies, 0.99);
    state.counters["max_ms"] = latencies.empty() ? 0 : latencies.back();
    state.counters["failures"] = failures;
    state.counters["log_growth_bytes"] = static_cast<double>(logSize() - logBefore);
}
BENCHMARK(PollUnderFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
