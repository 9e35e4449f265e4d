#pragma once
// End-to-end support for the tests of a determined child: the hidden programs' fixture with the
// child's subordinate ids (the ranges useradd gave the account in /etc/subuid and /etc/subgid) and
// programs run as one of them in a user namespace the child makes; a program started as the child
// with its standard input read from a file; a daemon that counts usage of a child with no login
// session; and whether every process of the child, under its uid or a subordinate one, is gone.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hidden_programs.hpp"

namespace norvale::e2e {

// A range of subordinate ids: `count` ids from `first`.
struct SubordinateRange {
    std::uint32_t first = 0;
    std::uint32_t count = 0;
};

// The first range that `file` (/etc/subuid or /etc/subgid, lines "owner:first:count") gives the
// account `name` or its id `id`; none when it gives none.
inline std::optional<SubordinateRange> subordinateRangeOf(const std::filesystem::path& file, const std::string& name,
                                                         std::uint32_t id) {
    std::ifstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string owner, first, count;
        if (!std::getline(fields, owner, ':') || !std::getline(fields, first, ':') || !std::getline(fields, count)) {
            continue;
        }
        if (owner != name && owner != std::to_string(id)) continue;
        try {
            return SubordinateRange{static_cast<std::uint32_t>(std::stoul(first)),
                                    static_cast<std::uint32_t>(std::stoul(count))};
        } catch (const std::exception&) {
            continue;
        }
    }
    return std::nullopt;
}

// A program started as the child (through setpriv, as StartedPrograms starts them) in a working
// folder of the test's choosing, with its standard input read from a file, as a shell's "<" gives
// it; standard output and error on /dev/null, an empty environment. Held by a pidfd; killed and
// collected when the owner goes, even when the test fails.
class ProgramOnInput {
public:
    // Starts `program` with `arguments` as `uid` and `gid`, in the folder open as `workingFolder`,
    // reading `input`; none when it could not be forked or `input` cannot be opened. Needs root.
    static std::optional<ProgramOnInput> start(int workingFolder, uid_t uid, gid_t gid,
                                               const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const std::filesystem::path& input) {
        const int inputFd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (inputFd < 0) return std::nullopt;
        std::vector<std::string> argv = {StartedPrograms::setpriv, "--reuid=" + std::to_string(uid),
                                         "--regid=" + std::to_string(gid), "--clear-groups", "--", program.string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argp;
        for (auto& argument : argv) argp.push_back(argument.data());
        argp.push_back(nullptr);
        char* envp[] = {nullptr};
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(inputFd, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
                ::dup2(null, STDERR_FILENO) < 0 || ::fchdir(workingFolder) != 0) {
                ::_exit(126);
            }
            ::execve(argp[0], argp.data(), envp);
            ::_exit(127);
        }
        ::close(inputFd);
        if (pid < 0) return std::nullopt;
        ProgramOnInput started;
        started.pid_ = pid;
        started.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        return started;
    }

    ProgramOnInput(ProgramOnInput&& other) noexcept
        : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), end_(other.end_) {}
    ProgramOnInput& operator=(ProgramOnInput&&) = delete;
    ProgramOnInput(const ProgramOnInput&) = delete;
    ProgramOnInput& operator=(const ProgramOnInput&) = delete;
    ~ProgramOnInput() {
        if (pid_ > 0 && !end_) {
            (void)::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    pid_t pid() const { return pid_; }

    // Waits at most `limit` for its end and collects it; none when it still runs.
    std::optional<ProgramEnd> awaitEnd(std::chrono::milliseconds limit) {
        if (end_) return end_;
        pollfd ended{pidfd_, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&ended, 1, static_cast<int>(std::max<std::int64_t>(limit.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return std::nullopt;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        ProgramEnd end;
        if (WIFEXITED(status)) end.exitStatus = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
        end_ = end;
        return end_;
    }

private:
    ProgramOnInput() = default;

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<ProgramEnd> end_;
};

// The command line of `pid` as /proc shows it, for a failure's message.
inline std::string commandLineOf(pid_t pid) {
    std::string text = platform::testing::TemporaryFolder::read("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// What /proc shows of `pid` in short: the file its exe link names, its uids (real, effective,
// saved, filesystem) and each file it maps, once, but the system's shared libraries; for a
// failure's message.
inline std::string whatRuns(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    std::string view = "exe -> " + std::filesystem::read_symlink(proc / "exe", error).string() + "\n";
    std::ifstream status(proc / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Uid:")) view += line + "\n";
    }
    std::set<std::string> files;
    std::ifstream maps(proc / "maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.compare(slash, 9, "/usr/lib/") != 0) files.insert(line.substr(slash));
    }
    for (const std::string& file : files) view += "maps " + file + "\n";
    return view;
}

class DeterminedChildTest : public HiddenProgramsTest {
protected:
    // The uid and gid inside the child's user namespace as which its programs run there, as the
    // first person account of a system inside a container would.
    static constexpr std::uint32_t kIdInside = 1000;

    void TearDown() override {
        // Removing the account ends what runs under its uid, not what runs under a subordinate one.
        if (subordinateUids) endEveryProcessOf(hostUidInside());
        HiddenProgramsTest::TearDown();
    }

    // Sweeps so far apart that none of them can be what ends a program.
    static constexpr int kFarApartSweeps = 600;

    // A program the guard must end at its start, and what it is for a failure's message.
    struct ProgramToEnd {
        const char* what;
        std::filesystem::path program;
    };

    // Installs the child's own program in its home, a program in the folder the policy blocks
    // (named `blockedName`) and a game past its limit, and starts the daemon with sweeps far apart.
    std::vector<ProgramToEnd> startWithProgramsToEnd(const std::string& blockedName) {
        const std::filesystem::path own = childProgram("game", "/usr/bin/sleep");
        const std::filesystem::path blocked = policyBlocked / blockedName;
        const std::filesystem::path game = allowed / "kidgame";
        installForEveryone("/usr/bin/sleep", blocked);
        installForEveryone("/usr/bin/sleep", game);
        startDaemon({{"sweepIntervalSeconds", kFarApartSweeps}},
                    {.engineSnapshot =
                         engineSnapshotWithUsedTime(uid(), {{"app:kidgame", "background_seconds", 5 * 60}})});
        return {{"the child's own program in its home", own},
                {"a program in the folder the policy blocks", blocked},
                {"the game past its limit", game}};
    }

    // Reads the child's subordinate ranges; a fatal failure when it has none or they are too small.
    void readSubordinateIds() {
        subordinateUids = subordinateRangeOf("/etc/subuid", account->name(), uid());
        subordinateGids = subordinateRangeOf("/etc/subgid", account->name(), gid());
        ASSERT_TRUE(subordinateUids && subordinateGids)
            << "useradd gave " << account->name() << " no subordinate ids in /etc/subuid and /etc/subgid";
        ASSERT_GE(subordinateUids->count, kIdInside) << "too few subordinate uids";
        ASSERT_GE(subordinateGids->count, kIdInside) << "too few subordinate gids";
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/newuidmap")) << "newuidmap is missing (package uidmap)";
    }

    // The host's uid of uid kIdInside in the child's user namespace, where the child's own uid is 0
    // and its subordinate uids follow from 1 on.
    uid_t hostUidInside() const { return subordinateUids->first + kIdInside - 1; }

    // The arguments of unshare that make a user namespace mapped onto the child's own id (as 0)
    // and its subordinate ids (from 1), and run what follows them as kIdInside there. newuidmap,
    // which unshare runs, maps the subordinate ids the account was given.
    std::vector<std::string> asSubordinateId(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {
            "--user",
            "--map-user=0",
            "--map-group=0",
            "--map-users=" + std::to_string(subordinateUids->first) + ",1," + std::to_string(subordinateUids->count),
            "--map-groups=" + std::to_string(subordinateGids->first) + ",1," + std::to_string(subordinateGids->count),
            "--setuid=" + std::to_string(kIdInside),
            "--setgid=" + std::to_string(kIdInside),
            "--",
            program.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    // A copy of the program `from` in the child's home under `name`, the child's own.
    std::filesystem::path childProgram(const std::string& name, const std::filesystem::path& from) const {
        const std::filesystem::path program = std::filesystem::path(account->home()) / name;
        std::filesystem::copy_file(from, program, std::filesystem::copy_options::overwrite_existing);
        if (::chown(program.c_str(), uid(), gid()) != 0) ADD_FAILURE() << "cannot give " << program << " to the child";
        std::filesystem::permissions(program, std::filesystem::perms(0755));
        return program;
    }

    // A folder of the child's home and the place in it to serve that folder at (src and mnt), both
    // the child's own.
    struct FoldersToServe {
        std::filesystem::path source;
        std::filesystem::path mountPoint;
    };
    FoldersToServe childFoldersToServe() const {
        const std::filesystem::path home = account->home();
        const FoldersToServe folders{home / "src", home / "mnt"};
        for (const std::filesystem::path& folder : {folders.source, folders.mountPoint}) {
            std::filesystem::create_directory(folder);
            if (::chown(folder.c_str(), uid(), gid()) != 0) ADD_FAILURE() << "cannot give " << folder << " to the child";
        }
        return folders;
    }

    // Starts the daemon as startDaemon() does, with the child counting usage though it has no
    // login session, and `monitoring` over the test's settings.
    void startCountingUsage(Json monitoring, std::optional<std::string> engineSnapshot) {
        Json settings = {{"gracefulCloseSeconds", kEscapesGraceSeconds},
                         {"childExecutionAllowedPathPrefixes", Json::array({allowed.path().string() + "/"})}};
        settings.update(monitoring);
        auto started = DaemonUnderTest::start({.program = NORVALE_VANTOR_MR_PATH,
                                               .monitoring = settings,
                                               .policyBundle = policyFor(uid()),
                                               .engineSnapshot = std::move(engineSnapshot),
                                               .environment = {"NORVALE_VANTOR_TEST_NO_CONSOLE_SESSIONS=1"}});
        ASSERT_TRUE(started) << started.error();
        daemon = std::move(*started);
        ASSERT_TRUE(daemon->awaitConsole("Monitoring worker started", std::chrono::seconds(60))) << daemon->console();
        ASSERT_TRUE(awaitFirstSweep()) << daemon->console();
    }

    // Whether every process of the child, under its own uid or the subordinate one its programs
    // run as, is gone by `deadline`; the survivors are named when not.
    ::testing::AssertionResult everyProcessGoneBy(Clock::time_point deadline) const {
        std::vector<uid_t> uids = {uid()};
        if (subordinateUids) uids.push_back(hostUidInside());
        const auto survivors = [&] {
            std::vector<pid_t> left;
            for (const uid_t owner : uids) {
                for (const pid_t pid : processesOf(owner)) left.push_back(pid);
            }
            return left;
        };
        const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (eventually([&] { return survivors().empty(); }, std::max(limit, std::chrono::milliseconds(0)))) {
            return ::testing::AssertionSuccess();
        }
        auto failure = ::testing::AssertionFailure() << "the child's processes run on:\n";
        for (const pid_t pid : survivors()) failure << "  " << pid << ": " << commandLineOf(pid) << "\n";
        return failure;
    }

    std::optional<SubordinateRange> subordinateUids;
    std::optional<SubordinateRange> subordinateGids;
};

}  // namespace norvale::e2e
