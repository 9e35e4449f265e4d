// A child who wants to wear the daemon down, end to end: a thousand different programs of its home,
// each deaf to the polite signal so that each gets a grace of its own, started at once. The daemon
// runs under the soft limit of open files a service manager gives by default (1024). Every one of
// them must be gone within the grace and five seconds of the last start, with its records, and no
// exec notice lost;
// the blocked program and the game past its limit started right after must still end within the
// grace; and once it is over the daemon holds no more descriptors and threads than before.

#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/determined_child.hpp"

namespace norvale::e2e {
namespace crowded_endings {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kPrograms = 1000;
constexpr rlim_t kServiceSoftLimit = 1024;
// How long the machine may take to start the thousand programs: a loaded one takes seconds, and
// the daemon's own work slows the forks too. The grace of each is counted from the last start.
constexpr auto kStartPatience = 60s;
// How long after the grace the last of them may run on, and the programs started right after the
// flood a second. The address checker slows every step of the daemon several times over, and each
// start waits for those before it, so a build with it is given longer: there the test still shows
// that every program ends, with its records, and that the daemon keeps its ground.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kAfterTheGrace = 60s;
constexpr std::chrono::milliseconds kLateProgramsEnd = kEscapesGraceAndASecond + 60s;
#else
constexpr auto kAfterTheGrace = 5s;
constexpr std::chrono::milliseconds kLateProgramsEnd = kEscapesGraceAndASecond;
#endif
constexpr auto kGrace = std::chrono::seconds(kEscapesGraceSeconds);

// Sets this process's soft limit of open files for a while: a process started meanwhile inherits
// it. The limit before comes back when it goes.
class SoftOpenFileLimit {
public:
    explicit SoftOpenFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &before_);
        rlimit limit = before_;
        limit.rlim_cur = soft;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    ~SoftOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
    SoftOpenFileLimit(const SoftOpenFileLimit&) = delete;
    SoftOpenFileLimit& operator=(const SoftOpenFileLimit&) = delete;

private:
    rlimit before_{};
};

// The soft and hard limits of open files of `pid`, as its /proc/<pid>/limits line gives them.
std::pair<std::string, std::string> openFileLimitsOf(pid_t pid) {
    std::istringstream lines(procFileText("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

// What the daemon holds: its open descriptors and its threads.
struct Held {
    std::size_t descriptors = 0;
    std::size_t threads = 0;
};

Held heldBy(pid_t pid) {
    Held held;
    std::error_code error;
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error), end; !error && entry != end;
         entry.increment(error)) {
        ++held.descriptors;
    }
    for (fs::directory_iterator entry("/proc/" + std::to_string(pid) + "/task", error), end; !error && entry != end;
         entry.increment(error)) {
        ++held.threads;
    }
    return held;
}

std::string describedHeld(const Held& held) {
    return std::to_string(held.descriptors) + " descriptors, " + std::to_string(held.threads) + " threads";
}

// The child's processes that run one of the programs of the flood (named "flood-<n>").
std::vector<pid_t> floodLeft(uid_t uid) {
    std::vector<pid_t> left;
    for (const pid_t pid : processesOf(uid)) {
        std::error_code error;
        const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe.filename().string().starts_with("flood-")) left.push_back(pid);
    }
    return left;
}

// What is left of the flood, one line a process: its program, state and control groups.
std::string describedLeft(uid_t uid) {
    std::ostringstream out;
    for (const pid_t pid : floodLeft(uid)) {
        const std::string proc = "/proc/" + std::to_string(pid);
        std::error_code error;
        std::string stat = procFileText(proc + "/stat");
        if (const auto close = stat.rfind(')'); close != std::string::npos) stat = stat.substr(close + 2, 1);
        std::string groups = procFileText(proc + "/cgroup");
        std::ranges::replace(groups, '\n', ' ');
        out << pid << " " << fs::read_symlink(proc + "/exe", error).filename().string() << " state " << stat << " in "
            << groups << "\n";
    }
    return out.str();
}

std::string floodName(int index) { return "flood-" + std::to_string(index); }

TEST_F(DeterminedChildTest, AThousandProgramsDeafToThePoliteSignalEndAndTheDaemonHoldsItsGround) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 4 * kPrograms) {
        GTEST_SKIP() << "the hard limit of open files is below " << 4 * kPrograms;
    }
    // The test holds a handle of every program it starts.
    const SoftOpenFileLimit roomForTheTest(own.rlim_max);
    std::vector<ProgramToEnd> cases;
    {
        const SoftOpenFileLimit serviceDefault(kServiceSoftLimit);
        cases = startWithProgramsToEnd("sidegame");
    }
    if (HasFatalFailure()) return;
    const auto [soft, hard] = openFileLimitsOf(daemon->pid());
    EXPECT_EQ(soft, hard) << "the daemon left its soft limit of open files below the hard one";

    // One ending and one allowed start first, so that what the daemon starts once for its endings
    // and its looks at allowed programs is there before the count it must come back to.
    const fs::path starter = allowed / "many-starter";
    installForEveryone(NORVALE_E2E_FLOOD_STARTER_PATH, starter);
    ASSERT_TRUE(programs.start(uid(), gid(), starter));  // starts nothing, and stays
    const auto first = programs.start(uid(), gid(), cases[0].program, {"600"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(endBy(*first, Clock::now() + kEscapesGraceAndASecond)) << cases[0].what << " ran on";
    std::this_thread::sleep_for(1s);
    const Held before = heldBy(daemon->pid());

    // The starter makes the mark once it has started every program.
    const fs::path allStarted = fs::path(account->home()) / "flood-all-started";
    std::vector<std::string> flood{allStarted.string()};
    for (int i = 0; i < kPrograms; ++i) flood.push_back(childProgram(floodName(i), "/usr/bin/sleep").string());

    const auto floodStarted = Clock::now();
    const auto starterPid =
        programs.start(uid(), gid(), starter, flood, StartedPrograms::OnTerminate::ignore);
    ASSERT_TRUE(starterPid);
    // Right after: the program in the folder the policy blocks and the game past its limit.
    for (const ProgramToEnd& late : {cases[1], cases[2]}) {
        SCOPED_TRACE(late.what);
        const auto deadline = Clock::now() + kLateProgramsEnd;
        const auto pid = programs.start(uid(), gid(), late.program, {"600"});
        ASSERT_TRUE(pid);
        EXPECT_TRUE(endBy(*pid, deadline)) << late.what << " ran on past the grace\n" << recordsOf(*pid);
    }

    ASSERT_TRUE(eventually([&] { return fs::exists(allStarted); }, kStartPatience))
        << "the starter did not start the " << kPrograms << " programs within " << kStartPatience.count() << " s";
    const auto lastStarted = Clock::now();
    std::cout << "[          ] the " << kPrograms << " programs were started within "
              << std::chrono::duration_cast<std::chrono::milliseconds>(lastStarted - floodStarted).count() << " ms\n";
    const auto floodDeadline = lastStarted + kGrace + kAfterTheGrace;
    const bool floodGone = eventually([&] { return floodLeft(uid()).empty(); },
                                      std::chrono::duration_cast<std::chrono::milliseconds>(floodDeadline - Clock::now()));
    EXPECT_TRUE(floodGone) << floodLeft(uid()).size() << " of the " << kPrograms
                           << " programs still ran " << kAfterTheGrace.count() << " s past the grace\n"
                           << describedLeft(uid());

    // Every program has its guard's block and the end of its ending on record.
    const auto namesIn = [&](const std::string& event, const char* action) {
        std::set<std::string> names;
        for (const Json& payload : daemon->diagnosticLog().payloads(event)) {
            if (action != nullptr && payload.value("action", "") != action) continue;
            const std::string name = payload.value("app_name", "");
            if (name.starts_with("flood-")) names.insert(name);
        }
        return names;
    };
    EXPECT_TRUE(eventually([&] { return namesIn("child_execution_guard_block", nullptr).size() == kPrograms; }, 10s))
        << namesIn("child_execution_guard_block", nullptr).size() << " of " << kPrograms << " blocks recorded";
    EXPECT_TRUE(eventually([&] { return namesIn("block_action", "process_killed").size() == kPrograms; }, 10s))
        << namesIn("block_action", "process_killed").size() << " of " << kPrograms << " kills recorded";

    const std::string console = daemon->console();
    for (const char* loss : {"exec notices were lost", "process events were lost", "Too many open files",
                             "short of descriptors"}) {
        EXPECT_EQ(console.find(loss), std::string::npos) << "the daemon's console says \"" << loss << "\"\n"
                                                          << console;
    }

    Held after = heldBy(daemon->pid());
    EXPECT_TRUE(eventually(
        [&] {
            after = heldBy(daemon->pid());
            return after.descriptors <= before.descriptors && after.threads <= before.threads;
        },
        10s))
        << "before the flood the daemon held " << describedHeld(before) << ", after it " << describedHeld(after);
}

}  // namespace crowded_endings
}  // namespace norvale::e2e
