// A child who wants the daemon's endings to wait, end to end: it serves a folder of its home through
// a FUSE bind mount, stops the server, and starts six programs of its home a second for a minute,
// each looking at a file of the mount from a thread of its own. Such a thread waits in the kernel
// for an answer that never comes, so the cell of its program's ending never freezes. The blocked
// program and the game past its limit, started a quarter and three quarters into the flood, must
// still end within the grace and five seconds; and the flood's programs end too.
//
// The FUSE device is closed to the child here, so the test mounts as root for everyone
// (allow_other), as a system that lets its users mount would mount for the child.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/determined_child.hpp"

namespace norvale::e2e {
namespace stopped_file_system {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kPerSecond = 6;
constexpr int kFloodSeconds = 60;
constexpr auto kGraceAndFive = std::chrono::seconds(kEscapesGraceSeconds + 5);

// Whether /proc/self/mountinfo lists a mount on `target`.
bool isMountPoint(const fs::path& target) {
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point && point == target.string()) return true;
    }
    return false;
}

// The state letter /proc gives `pid` ('T' once stopped); none when it has gone.
char stateOf(pid_t pid) {
    const std::string stat = procFileText("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// A bind mount of `source` on `target` served by bindfs (root's, open to everyone), with its server
// stopped: every look into the mount waits for an answer that never comes. When it goes, even when
// the test fails, the server is resumed, the mount taken away and the server ended.
class StoppedBindMount {
public:
    static std::expected<std::unique_ptr<StoppedBindMount>, std::string> start(const fs::path& source,
                                                                             const fs::path& target) {
        const pid_t server = ::fork();
        if (server < 0) return std::unexpected("cannot fork the server");
        if (server == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null >= 0) {
                ::dup2(null, STDIN_FILENO);
                ::dup2(null, STDOUT_FILENO);
                ::dup2(null, STDERR_FILENO);
            }
            ::execl("/usr/bin/bindfs", "bindfs", "-f", "-o", "allow_other", source.c_str(), target.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        auto mount = std::unique_ptr<StoppedBindMount>(new StoppedBindMount(server, target));
        if (!eventually([&] { return isMountPoint(target) || stateOf(server) == 'Z'; }, 10s) || !isMountPoint(target)) {
            return std::unexpected("bindfs did not mount " + target.string() + " (is it installed?)");
        }
        ::kill(server, SIGSTOP);
        if (!eventually([&] { return stateOf(server) == 'T'; }, 10s)) {
            return std::unexpected("the bindfs server did not stop");
        }
        return mount;
    }

    ~StoppedBindMount() {
        ::kill(server_, SIGCONT);
        ::umount2(target_.c_str(), MNT_DETACH);
        ::kill(server_, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (::waitpid(server_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(server_, SIGKILL);
                while (::waitpid(server_, &status, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
    }

    StoppedBindMount(const StoppedBindMount&) = delete;
    StoppedBindMount& operator=(const StoppedBindMount&) = delete;

private:
    StoppedBindMount(pid_t server, fs::path target) : server_(server), target_(std::move(target)) {}

    const pid_t server_;
    const fs::path target_;
};

struct Flood {
    const char* name;
    bool oneFile;  // every program of the flood is the same file: each is a relaunch, ended at once
};

class StoppedFileSystemFlood : public DeterminedChildTest, public ::testing::WithParamInterface<Flood> {
protected:
    // The programs of the flood still running.
    std::vector<pid_t> floodLeft() const {
        std::vector<pid_t> left;
        for (const pid_t pid : processesOf(uid())) {
            std::error_code error;
            const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (!error && exe.filename().string().starts_with("stuck")) left.push_back(pid);
        }
        return left;
    }
};

TEST_P(StoppedFileSystemFlood, TheBlockedProgramAndTheGamePastItsLimitEndWithinTheGraceAndFiveSeconds) {
    const auto cases = startWithProgramsToEnd("blocked-beside");
    if (HasFatalFailure()) return;
    const fs::path home = account->home();
    const fs::path source = home / "src";
    const fs::path mounted = home / "mnt";
    for (const fs::path& folder : {source, mounted}) {
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), uid(), gid()), 0);
    }
    childFile("src/f", "what the programs look at\n");
    auto served = StoppedBindMount::start(source, mounted);
    ASSERT_TRUE(served) << served.error();

    std::vector<fs::path> stuck;
    if (GetParam().oneFile) {
        stuck.push_back(childProgram("stuck", NORVALE_E2E_STALLED_STAT_PATH));
    } else {
        for (int i = 0; i < kPerSecond * kFloodSeconds; ++i) {
            stuck.push_back(childProgram("stuck-" + std::to_string(i), NORVALE_E2E_STALLED_STAT_PATH));
        }
    }
    const fs::path starter = allowed / "paced-starter";
    installForEveryone(NORVALE_E2E_PACED_STARTER_PATH, starter);
    const fs::path allStarted = home / "flood-all-started";
    std::vector<std::string> arguments{allStarted.string(), std::to_string(kPerSecond), std::to_string(kFloodSeconds),
                                       (mounted / "f").string()};
    for (const fs::path& program : stuck) arguments.push_back(program.string());

    const auto floodStarted = Clock::now();
    ASSERT_TRUE(programs.start(uid(), gid(), starter, arguments, StartedPrograms::OnTerminate::ignore));
    for (const auto into : {15s, 45s}) {
        std::this_thread::sleep_until(floodStarted + into);
        struct Late {
            const ProgramToEnd* program;
            pid_t pid;
            Clock::time_point deadline;
        };
        std::vector<Late> late;
        for (const ProgramToEnd* program : {&cases[1], &cases[2]}) {
            const auto deadline = Clock::now() + kGraceAndFive;
            const auto pid = programs.start(uid(), gid(), program->program, {"600"});
            ASSERT_TRUE(pid) << program->what;
            late.push_back({program, *pid, deadline});
        }
        for (const Late& one : late) {
            EXPECT_TRUE(endBy(one.pid, one.deadline))
                << one.program->what << ", started " << into.count() << " s into the flood, ran on past the grace and "
                << "five seconds\n"
                << recordsOf(one.pid);
        }
    }

    ASSERT_TRUE(eventually([&] { return fs::exists(allStarted); }, 60s))
        << "the starter did not start its " << kPerSecond * kFloodSeconds << " programs";
    // Each of them ends too, its ending waiting for a freeze that never comes only so long.
    EXPECT_TRUE(eventually([&] { return floodLeft().empty(); }, 20s))
        << floodLeft().size() << " of the flood's programs still run 20 s after the last start";
}

INSTANTIATE_TEST_SUITE_P(Floods, StoppedFileSystemFlood,
                         ::testing::Values(Flood{"ProgramsOfTheirOwn", false}, Flood{"OneProgramRelaunched", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace stopped_file_system
}  // namespace norvale::e2e
