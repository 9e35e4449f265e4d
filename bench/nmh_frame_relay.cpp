// The native-messaging host as a browser runs it (build it as Release): the host executable with
// pipes for its standard input and output, and a companion server of the benchmark's own on a Unix
// socket standing in for the daemon.
//   FrameInToFramesOut: one "web_visit" frame written, the three "verdict" frames of the answer read
//                       back; p50_us and p99_us are the percentiles of that round trip.
//   MemoryOver1MiBFrames: 10,000 inbound frames of exactly 1 MiB, each answered with one verdict
//                       frame of nearly 1 MiB; the host's resident memory (/proc/<pid>/status)
//                       after the first 100 frames and after the last, and its peak, show that it
//                       holds no more than one frame each way.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "native_host/native_messaging_framing.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/host_process.hpp"
#include "support/latencies.hpp"
#include "support/scripted_companion_server.hpp"

namespace {

using norvale::browser::NativeMessagingFraming::encode;
using norvale::browser::NativeMessagingFraming::readFrame;
using norvale::browser::NativeMessagingFraming::writeAll;
using norvale::contracts::CompanionPipeRequest;
using norvale::contracts::CompanionPipeResponse;
namespace testing = norvale::browser::testing;

// A verdict for each message text, for the first visit of a request.
CompanionPipeResponse verdictsFor(const CompanionPipeRequest& request, const std::vector<std::string>& messages) {
    CompanionPipeResponse response;
    if (!request.webVisits || request.webVisits->empty()) return response;
    const std::string host = request.webVisits->front().host;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        response.webVerdicts.push_back({.host = host, .trackingKey = "web:" + host, .action = "allow",
                                        .message = messages[i], .decisionId = "d-" + std::to_string(i)});
    }
    return response;
}

// The host's resident memory now and at its peak, in MiB.
double statusMiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return 0.0;
}

struct HostUnderBench {
    norvale::platform::testing::TemporaryFolder folder;
    std::string socketPath = (folder / "vantor.sock").string();
    testing::ScriptedCompanionServer server;
    testing::HostProcess host;

    explicit HostUnderBench(testing::ScriptedCompanionServer::Script script)
        : server(socketPath, std::move(script)),
          host({NORVALE_VANTOR_NMH_PATH, "chrome-extension://bench/"},
               testing::environmentWith({{"NORVALE_VANTOR_SOCKET", socketPath},
                                         {"NORVALE_DATA_ROOT", (folder / "data").string()}})) {}

    // Writes one frame and reads `replies` frames; false when the host broke off.
    bool roundTrip(const std::string& framed, int replies) {
        if (!writeAll(framed, host.inputFd())) return false;
        for (int i = 0; i < replies; ++i) {
            if (readFrame(host.outputFd()).kind != norvale::browser::NativeMessagingFraming::ReadResult::Kind::frame) {
                return false;
            }
        }
        return true;
    }
};

void FrameInToFramesOut(benchmark::State& state) {
    HostUnderBench bench([](const CompanionPipeRequest& request) {
        return verdictsFor(request, {"", "Take a break soon.", "Blocked for today."});
    });
    const std::string frame = *encode(R"({"type":"web_visit","host":"example.com","tab_id":7,"browser":"chrome"})");
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!bench.roundTrip(frame, 3)) {
            state.SkipWithError("the host broke off");
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = norvale::bench::percentileOfSorted(micros, 0.50);
    state.counters["p99_us"] = norvale::bench::percentileOfSorted(micros, 0.99);
}
BENCHMARK(FrameInToFramesOut)->Unit(benchmark::kMicrosecond);

void MemoryOver1MiBFrames(benchmark::State& state) {
    const std::string reply(1000 * 1000, 'r');
    HostUnderBench bench([&](const CompanionPipeRequest& request) { return verdictsFor(request, {reply}); });
    // A "web_activity" frame padded to exactly the largest inbound length.
    const std::string head = R"({"type":"web_activity","pools":[{"host":"example.com"}],"pad":")";
    const std::string tail = R"("})";
    const std::string payload = head + std::string(norvale::browser::NativeMessagingFraming::maxInboundBytes -
                                                       head.size() - tail.size(), 'p') + tail;
    const std::string frame = *encode(payload);
    constexpr int kFrames = 10000;
    for (auto _ : state) {
        double afterWarmUp = 0.0;
        for (int i = 1; i <= kFrames; ++i) {
            if (!bench.roundTrip(frame, 1)) {
                state.SkipWithError("the host broke off");
                return;
            }
            if (i == 100) afterWarmUp = statusMiB(bench.host.pid(), "VmRSS");
        }
        const double atEnd = statusMiB(bench.host.pid(), "VmRSS");
        state.counters["rss_after_100_MiB"] = afterWarmUp;
        state.counters["rss_after_10000_MiB"] = atEnd;
        state.counters["rss_growth_MiB"] = atEnd - afterWarmUp;
        state.counters["rss_peak_MiB"] = statusMiB(bench.host.pid(), "VmHWM");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames *
                            static_cast<std::int64_t>(frame.size() + reply.size()));
}
BENCHMARK(MemoryOver1MiBFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
