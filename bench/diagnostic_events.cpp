// Diagnostic events per second through the one shared writer, from 1 and from 8 threads: each event
// is encoded, size-checked against the rotation limit and appended with its own open and close.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/file_system.hpp"

namespace {

using namespace norvale;

// A payload of the size and shape of a process decision.
struct DecisionPayload {
    std::string subjectPlatformId{};
    std::int64_t processId = 0;
    std::string executablePath{};
    std::string decision{};
    std::string reasonCode{};
    std::optional<std::int64_t> remainingSeconds{};
    contracts::Timestamp observedAtUtc{};

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = DecisionPayload;
        return record<R>(required("subjectPlatformId", &R::subjectPlatformId), required("processId", &R::processId),
                         required("executablePath", &R::executablePath), required("decision", &R::decision),
                         required("reasonCode", &R::reasonCode), optional("remainingSeconds", &R::remainingSeconds),
                         required("observedAtUtc", &R::observedAtUtc));
    }
};

// One writer for every benchmark thread, over a log in a folder of its own, with the default
// rotation (10 MiB, five files kept).
struct SharedLog {
    SharedLog() {
        std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
        directory = ::mkdtemp(pattern.data());
        diagnostics = std::make_unique<daemon::MonitorDiagnostics>(
            daemon::MonitorDiagnostics::Settings{.enabled = true, .filePath = directory / "logs/monitor.jsonl"}, clock,
            files);
    }
    ~SharedLog() {
        diagnostics.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    std::filesystem::path directory;
    platform::SystemWallClock clock;
    platform::SystemFileSystem files;
    std::unique_ptr<daemon::MonitorDiagnostics> diagnostics;
};

SharedLog& sharedLog() {
    static SharedLog log;
    return log;
}

void DiagnosticEvents(benchmark::State& state) {
    auto& diagnostics = *sharedLog().diagnostics;
    const DecisionPayload payload{"1001", 4242 + state.thread_index(), "/usr/lib/firefox/firefox", "allow",
                                  "within_limit", 1800, contracts::Timestamp{std::chrono::seconds(1772352000)}};
    for (auto _ : state) diagnostics.write("process_decision", payload);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DiagnosticEvents)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
