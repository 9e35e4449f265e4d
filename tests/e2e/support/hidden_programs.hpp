#pragma once
// End-to-end support for the tests of programs that hide from the guard: the escape tests' fixture
// with what these tests read besides the daemon's records: the machine's count of forks, the
// moments at which the daemon's console says it did something, the moments of its quota checks,
// and what /proc shows of a process that may have hidden what it runs.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "program_escapes.hpp"

namespace norvale::e2e {

// The wall-clock stamps of the console lines that hold `text`, in order. A console line begins
// with its stamp, "YYYY-MM-DDTHH:MM:SS.mmmZ".
inline std::vector<std::chrono::system_clock::time_point> consoleStampsOf(std::string_view console,
                                                                         std::string_view text) {
    std::vector<std::chrono::system_clock::time_point> stamps;
    std::istringstream lines{std::string(console)};
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) == std::string::npos) continue;
        std::tm utc{};
        int milliseconds = 0;
        if (std::sscanf(line.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                        &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milliseconds) != 7) {
            continue;
        }
        utc.tm_year -= 1900;
        utc.tm_mon -= 1;
        stamps.push_back(std::chrono::system_clock::from_time_t(::timegm(&utc)) +
                         std::chrono::milliseconds(milliseconds));
    }
    return stamps;
}

// The moments of the daemon's quota checks, as the demo status file that it rewrites at each one
// (the setting "enableDemoStatusFile") shows them: a check rewrites it twice within moments, so
// rewrites less than a second apart are one check.
class QuotaChecksSeen {
public:
    using Moment = std::chrono::system_clock::time_point;

    explicit QuotaChecksSeen(std::filesystem::path statusFile) : file_(std::move(statusFile)) { last_ = rewrittenAt(); }

    // Waits at most `limit` for a check after the last one seen, looking every 2 ms; when the
    // daemon rewrote the file for it, or none.
    std::optional<Moment> awaitNext(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const std::optional<Moment> at = rewrittenAt()) {
                if (!last_ || *at >= *last_ + std::chrono::seconds(1)) {
                    last_ = at;
                    return at;
                }
                last_ = std::max(*last_, *at);  // the second rewrite of the same check
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    // Whether a check has come since the last one seen.
    bool anotherHasCome() const {
        const auto at = rewrittenAt();
        return at && (!last_ || *at >= *last_ + std::chrono::seconds(1));
    }

private:
    std::optional<Moment> rewrittenAt() const {
        struct stat info {};
        if (::stat(file_.c_str(), &info) != 0) return std::nullopt;
        return Moment(std::chrono::duration_cast<Moment::duration>(std::chrono::seconds(info.st_mtim.tv_sec) +
                                                                  std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    }

    std::filesystem::path file_;
    std::optional<Moment> last_;
};

// What /proc shows of `pid`: the file its exe link names and the files it maps, for a failure's
// message.
inline std::string procViewOf(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    std::string view = "exe -> " + std::filesystem::read_symlink(proc / "exe", error).string() + "\nmaps:\n";
    std::ifstream maps(proc / "maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find('/') != std::string::npos) view += line + "\n";
    }
    return view;
}

class HiddenProgramsTest : public ProgramEscapesTest {
protected:
    // Ends the program started as `pid` and collects it; it is the test's own child, not yet
    // collected, so its pid cannot have gone to another process.
    void endNow(pid_t pid) {
        if (programs.awaitEnd(pid, std::chrono::milliseconds(0))) return;
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(programs.awaitEnd(pid, std::chrono::seconds(10))) << pid << " outlived SIGKILL";
    }

    // Stops the daemon as it should stop, for a test that starts another one.
    void stopDaemon() {
        if (!daemon) return;
        EXPECT_EQ(daemon->stop(), 0) << daemon->console();
        daemon.reset();
    }
};

}  // namespace norvale::e2e
