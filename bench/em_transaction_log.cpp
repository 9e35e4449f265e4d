// Transaction-log lines per second: from one process, and from four processes appending to the
// same daily file at once (each line then also waits its turn at the file lock).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/em_transaction_log.hpp"

namespace {

using norvale::agent::EmPayload;
using norvale::agent::EmTransactionLog;
using norvale::agent::EmValue;

// A folder for the daily files, removed with them at the end.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/norvale-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        path_ = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// What a typical line carries: an alert with its texts and the exchange's outcome.
const EmPayload& typicalPayload() {
    static const EmPayload payload{
        {"alert_kind", "warning"},
        {"tracking_key", "app:org.example.game"},
        {"title", "5 minutes left"},
        {"body", "Game will close in 5 minutes when your daily limit is reached."},
        {"remaining_seconds", 300},
        {"em_outcome", "shown"},
        {"error", EmValue::null()},
        {"buttons", EmValue::array({"OK", "Ask for more time"})},
    };
    return payload;
}

EmTransactionLog makeLog(const Folder& folder) {
    static const norvale::platform::SystemWallClock clock;
    static norvale::platform::SystemSleeper sleeper;
    return EmTransactionLog({folder.path()}, EmTransactionLog::Identity::current(), clock, sleeper);
}

void BM_LinesFromOneProcess(benchmark::State& state) {
    const Folder folder;
    auto log = makeLog(folder);
    for (auto _ : state) {
        benchmark::DoNotOptimize(log.write("alert_shown", EmTransactionLog::Kind::mrAlert, typicalPayload()));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinesFromOneProcess);

void BM_LinesFromFourProcesses(benchmark::State& state) {
    constexpr int writers = 4;
    const int linesEach = static_cast<int>(state.range(0));
    const Folder folder;
    for (auto _ : state) {
        std::vector<pid_t> children;
        for (int writer = 0; writer < writers; ++writer) {
            const pid_t child = ::fork();
            if (child == 0) {
                auto log = makeLog(folder);
                for (int line = 0; line < linesEach; ++line) {
                    log.write("alert_shown", EmTransactionLog::Kind::mrAlert, typicalPayload());
                }
                ::_exit(0);
            }
            if (child < 0) {
                state.SkipWithError("fork failed");
                break;
            }
            children.push_back(child);
        }
        for (const pid_t child : children) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * writers * linesEach);
}
BENCHMARK(BM_LinesFromFourProcesses)->Arg(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
