// The daemon's start-up as a process: the time from exec until its start-up events are in the
// diagnostic log, on a copy of the demo data root (the demo policy included).
//   SingleSweep: "--once", which writes the start-up events, stops everything and exits.
//   OpenEnded:   the normal service, until "system_integrity_protection" (the last start-up event)
//                is in the log; the process is then stopped with SIGTERM outside the timing.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

constexpr const char* kLastStartupEvent = R"("event":"system_integrity_protection")";

// A fresh data root laid out like the demo's, removed at the end.
class DataRoot {
public:
    DataRoot() {
        std::string pattern = (fs::temp_directory_path() / "norvale-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        fs::copy(fs::path(NORVALE_SOURCE_DIR) / "scripts/demo/data-root", path_, fs::copy_options::recursive);
        fs::create_directories(logs());
        fs::permissions(logs(), fs::perms(0711));
    }
    ~DataRoot() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }

    fs::path logs() const { return path_ / "logs"; }
    fs::path log() const { return logs() / "monitor.jsonl"; }
    void clearLog() const { fs::remove(log()); }
    bool logHasStartupEvents() const {
        std::ifstream in(log());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return text.find(kLastStartupEvent) != std::string::npos;
    }

    std::vector<std::string> environment() const {
        return {"NORVALE_DATA_ROOT=" + path_.string(), "NORVALE_VANTOR_SAFEGUARDS=" + (path_ / "vantor-safeguards.json").string(),
                "NORVALE_VANTOR_SOCKET=" + (path_ / "run/vantor.sock").string(), "PATH=/usr/bin:/bin"};
    }

private:
    fs::path path_;
};

// Starts the daemon with `argument`, its output thrown away.
pid_t spawnDaemon(const DataRoot& root, const char* argument) {
    std::vector<std::string> env = root.environment();
    std::vector<char*> envp;
    for (auto& variable : env) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string program = NORVALE_VANTOR_MR_PATH;
    std::string arg = argument;
    char* argv[] = {program.data(), arg.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("posix_spawn failed");
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SingleSweep(benchmark::State& state) {
    const DataRoot root;
    for (auto _ : state) {
        state.PauseTiming();
        root.clearLog();
        state.ResumeTiming();
        const int status = waitFor(spawnDaemon(root, "--once"));
        state.PauseTiming();
        if (status != 0 || !root.logHasStartupEvents()) state.SkipWithError("the single sweep failed");
        state.ResumeTiming();
    }
}
BENCHMARK(SingleSweep)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpenEnded(benchmark::State& state) {
    const DataRoot root;
    for (auto _ : state) {
        state.PauseTiming();
        root.clearLog();
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, root.logs().c_str(), IN_MODIFY | IN_CREATE) < 0) {
            state.SkipWithError("inotify failed");
            break;
        }
        state.ResumeTiming();

        const pid_t pid = spawnDaemon(root, "--console");
        bool written = false;
        char events[4096];
        pollfd ready{watch, POLLIN, 0};
        while (!written && ::poll(&ready, 1, 30'000) > 0 && ::read(watch, events, sizeof events) > 0) {
            written = root.logHasStartupEvents();
        }

        state.PauseTiming();
        ::close(watch);
        ::kill(pid, SIGTERM);
        if (waitFor(pid) != 0 || !written) state.SkipWithError("the service did not start and stop cleanly");
        state.ResumeTiming();
    }
}
BENCHMARK(OpenEnded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
