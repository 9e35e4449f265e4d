#include "core/em_transaction_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <numeric>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "norvale/contracts/em_transaction_log_contract.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/scoped_time_zone.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::agent {

void PrintTo(const EmTransactionLog::AppendOutcome& outcome, std::ostream* out) {
    const char* names[] = {"appended", "appendedWithoutLock", "failed"};
    *out << names[static_cast<int>(outcome.status)];
    if (outcome.status == EmTransactionLog::AppendOutcome::Status::failed) {
        *out << "(" << outcome.stage << ", errno " << outcome.error << ")";
    }
}

namespace {

using namespace std::chrono;
using Outcome = EmTransactionLog::AppendOutcome;
using Kind = EmTransactionLog::Kind;
namespace fs = std::filesystem;

platform::WallTime utc(year_month_day day, microseconds sinceMidnight) {
    return platform::WallTime(sys_days(day)) + sinceMidnight;
}

// Another process that holds the file lock on `path` until it is let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            const char status = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
            (void)!::write(ready[1], &status, 1);
            char ignored;
            (void)!::read(release[0], &ignored, 1);  // ends when the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char status = 'n';
        (void)!::read(ready[0], &status, 1);
        ::close(ready[0]);
        EXPECT_EQ(status, 'y') << "the other process could not lock " << path;
    }
    ~LockHolder() {
        if (release_ >= 0) ::close(release_);
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

private:
    pid_t pid_ = -1;
    int release_ = -1;
};

class EmTransactionLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(primary_);
        fs::create_directories(fallback_);
    }

    EmTransactionLog makeLog(int lockAttempts = EmTransactionLog::sharedLockAttempts) {
        return EmTransactionLog({primary_.string(), fallback_.string()}, identity_, clock_, sleeper_, lockAttempts, &sink_);
    }
    std::string fileName() const { return contracts::EmTransactionLogContract::fileName(clock_.now()); }
    std::string primaryFile() const { return (primary_ / fileName()).string(); }
    std::string fallbackFile() const { return (fallback_ / fileName()).string(); }
    std::vector<std::string> logged() const { return sink_.messages("em-transactions"); }
    double sleptSeconds() const {
        const auto sleeps = sleeper_.sleeps();
        return std::accumulate(sleeps.begin(), sleeps.end(), 0.0);
    }

    platform::testing::TemporaryFolder folder_;
    fs::path primary_ = folder_ / "root/logs/em";
    fs::path fallback_ = folder_ / "tmp";
    const EmTransactionLog::Identity identity_{.sessionId = 7, .userName = "kid", .userSid = "1001", .pid = 4242};
    platform::testing::FakeWallClock clock_{utc(2026y / December / 14, hours(5) + minutes(6) + seconds(7) + 123456us)};
    platform::testing::FakeTime sleeper_;
    platform::CapturingLogSink sink_;
};

TEST(EmTransactionLogDirectories, DataRootFromTheEnvironmentTrimmedElseTheDefault) {
    const struct {
        std::optional<std::string> root;
        std::string primary;
    } cases[] = {
        {std::nullopt, "/Library/Application Support/Norvale/logs/em"},
        {" /srv/norvale\n", "/srv/norvale/logs/em"},
        {"/srv/norvale/", "/srv/norvale/logs/em"},
        {" \t\n", "/Library/Application Support/Norvale/logs/em"},
        {"", "/Library/Application Support/Norvale/logs/em"},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> environment{{"HOME", "/home/kid"}};
        if (c.root) environment["NORVALE_DATA_ROOT"] = *c.root;
        EXPECT_EQ(EmTransactionLog::defaultDirectories(environment), (std::vector<std::string>{c.primary, "/tmp"}))
            << c.root.value_or("(unset)");
    }
}

TEST_F(EmTransactionLogTest, LineHasSortedKeysUnescapedSlashesAndReplacedBadBytes) {
    auto log = makeLog();
    const EmPayload payload{
        {"zeta", 1},
        {"Alpha", "a/b"},
        {"list", EmValue::array({true, nullptr, -5, "x", EmValue::array({})})},
        {"raw", std::string("\xff" "ok")},
        {"error", EmValue::null()},
        {"big", std::uint64_t{18446744073709551615ULL}},
    };
    const auto result = log.write("alert_shown", Kind::mrAlert, payload);
    EXPECT_EQ(result, (EmTransactionLog::WriteResult{primaryFile(), Outcome::appended()}));
    EXPECT_EQ(fileName(), "em-transactions-20261214.jsonl");
    EXPECT_EQ(platform::testing::TemporaryFolder::read(primaryFile()),
              R"({"event":"alert_shown","kind":"mr_alert","payload":{"Alpha":"a/b","big":9223372036854775807,)"
              R"("error":null,"list":[true,null,-5,"x",[]],"raw":")" "\xEF\xBF\xBD" R"(ok","zeta":1},"pid":4242,)"
              R"("session_id":7,"timestamp_utc":"2026-12-14T05:06:07.123Z","user_name":"kid","user_sid":"1001"})"
              "\n");
    EXPECT_TRUE(fs::is_empty(fallback_));
}

TEST_F(EmTransactionLogTest, EveryKindHasItsTextAndLinesAppendInOrder) {
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::mrAlert, "mr_alert"}, {Kind::userAction, "user_action"}, {Kind::ui, "ui"}, {Kind::em, "em"}};
    auto log = makeLog();
    for (const auto& [kind, text] : kinds) log.write(text, kind, {});
    std::istringstream lines(platform::testing::TemporaryFolder::read(primaryFile()));
    std::string line;
    for (const auto& [kind, text] : kinds) {
        ASSERT_TRUE(std::getline(lines, line));
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["event"], text);
        EXPECT_EQ(record["kind"], text);
        EXPECT_EQ(record["payload"], nlohmann::json::object());
    }
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(EmTransactionLogTest, APrimaryPathThatRefusesSendsTheLineToTheFallback) {
    const auto primary = primaryFile();
    int reader = -1;
    const struct {
        const char* name;
        std::function<void()> plant;
        Outcome refusal;
    } cases[] = {
        {"link to /tmp", [&] { fs::create_directory_symlink("/tmp", primary); }, Outcome::failed("open", ELOOP)},
        {"folder", [&] { fs::create_directory(primary); }, Outcome::failed("open", EISDIR)},
        {"pipe without a reader", [&] { ASSERT_EQ(::mkfifo(primary.c_str(), 0666), 0); },
         Outcome::failed("open", ENXIO)},
        {"pipe with a reader",
         [&] {
             ASSERT_EQ(::mkfifo(primary.c_str(), 0666), 0);
             reader = ::open(primary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(reader, 0);
         },
         Outcome::failed("not_regular_file", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = makeLog();
        c.plant();
        const auto logsBefore = logged().size();
        const auto result = log.write("poll_failed", Kind::em, {{"error", "x"}});
        EXPECT_EQ(result, (EmTransactionLog::WriteResult{fallbackFile(), Outcome::appended()}));
        EXPECT_EQ(logged().size(), logsBefore + 1);
        EXPECT_EQ(logged().back(), "em-transactions: " + primary + " refused at " + c.refusal.stage + " errno " +
                                       std::to_string(c.refusal.error));
        EXPECT_TRUE(fs::is_symlink(primary) || !fs::is_regular_file(primary)) << "the planted entry must be untouched";
        if (reader >= 0) ::close(std::exchange(reader, -1));
        fs::remove(primary);
        fs::remove(fallbackFile());
    }
}

TEST_F(EmTransactionLogTest, ALineNoDirectoryTakesIsLostWithTheLastRefusal) {
    fs::remove(primary_);
    fs::create_directory(fallbackFile());
    auto log = makeLog();
    const auto result = log.write("start", Kind::em, {});
    EXPECT_EQ(result, (EmTransactionLog::WriteResult{std::nullopt, Outcome::failed("open", EISDIR)}));
    EXPECT_EQ(logged(), (std::vector<std::string>{
                            "em-transactions: " + primaryFile() + " refused at open errno " + std::to_string(ENOENT),
                            "em-transactions: " + fallbackFile() + " refused at open errno " + std::to_string(EISDIR)}));

    EmTransactionLog none({}, identity_, clock_, sleeper_);
    EXPECT_EQ(none.write("start", Kind::em, {}),
              (EmTransactionLog::WriteResult{std::nullopt, Outcome::failed("no_directory", 0)}));
}

TEST_F(EmTransactionLogTest, ADeviceAtThePathIsNotARegularFile) {
    EXPECT_EQ(EmTransactionLog::append("line\n", "/dev/null", 40, sleeper_), Outcome::failed("not_regular_file", 0));
}

TEST_F(EmTransactionLogTest, OurOwnFileIsOpenedToEveryoneWhateverTheCreationMask) {
    const mode_t previousMask = ::umask(022);
    auto log = makeLog();
    log.write("first", Kind::em, {});
    EXPECT_EQ(fs::status(primaryFile()).permissions(), fs::perms(0666));

    fs::permissions(primaryFile(), fs::perms(0644));
    log.write("second", Kind::em, {});
    ::umask(previousMask);
    EXPECT_EQ(fs::status(primaryFile()).permissions(), fs::perms(0666));
    const auto content = platform::testing::TemporaryFolder::read(primaryFile());
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
    EXPECT_LT(content.find("\"first\""), content.find("\"second\""));
}

TEST_F(EmTransactionLogTest, AnotherUsersFileKeepsItsMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    const auto path = folder_.write("root/logs/em/" + fileName(), "earlier\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    fs::permissions(path, fs::perms(0644));
    auto log = makeLog();
    EXPECT_EQ(log.write("start", Kind::em, {}).outcome, Outcome::appended());
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0644));
    const auto content = platform::testing::TemporaryFolder::read(path);
    EXPECT_EQ(content.substr(0, 8), "earlier\n");
    EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), 2);
}

TEST_F(EmTransactionLogTest, TheLockIsTriedWithGrowingWaitsThenTheLineGoesWithoutIt) {
    const struct {
        const char* name;
        bool heldElsewhere;
        int attempts;
        Outcome outcome;
        std::size_t sleeps;
        double slept;
    } cases[] = {
        {"free", false, 40, Outcome::appended(), 0, 0.0},
        {"held, the shared log's 40 attempts", true, 40, Outcome::appendedWithoutLock(), 40, 0.724},
        {"held, 3 attempts", true, 3, Outcome::appendedWithoutLock(), 3, 0.009},
        {"no attempts", false, 0, Outcome::appendedWithoutLock(), 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::testing::FakeTime sleeper;
        std::optional<LockHolder> holder;
        if (c.heldElsewhere) holder.emplace(primaryFile());
        EmTransactionLog log({primary_.string(), fallback_.string()}, identity_, clock_, sleeper, c.attempts, &sink_);
        const auto result = log.write("lock_probe", Kind::ui, {});
        EXPECT_EQ(result, (EmTransactionLog::WriteResult{primaryFile(), c.outcome}));
        const auto sleeps = sleeper.sleeps();
        ASSERT_EQ(sleeps.size(), c.sleeps);
        EXPECT_NEAR(std::accumulate(sleeps.begin(), sleeps.end(), 0.0), c.slept, 1e-9);
        if (c.sleeps == 40) {
            EXPECT_NEAR(sleeps.front(), 0.002, 1e-9);
            EXPECT_NEAR(sleeps[23], 0.025, 1e-9);
            EXPECT_NEAR(sleeps.back(), 0.025, 1e-9);
        }
        if (c.outcome == Outcome::appendedWithoutLock()) {
            EXPECT_EQ(logged().back(), "em-transactions: lock_probe appended to " + primaryFile() + " without the line lock");
        }
        EXPECT_NE(platform::testing::TemporaryFolder::read(primaryFile()).find("lock_probe"), std::string::npos);
        holder.reset();
        fs::remove(primaryFile());
    }
}

TEST_F(EmTransactionLogTest, TheFileChangesAtUtcMidnightNotLocalMidnight) {
    const platform::testing::ScopedTimeZone ahead("JST-9");
    auto log = makeLog();
    const struct {
        platform::WallTime at;
        const char* file;
    } writes[] = {
        // Local midnight (15:00 UTC) passes within one file.
        {utc(2026y / December / 13, hours(15) - 1ms), "em-transactions-20261213.jsonl"},
        {utc(2026y / December / 13, hours(15)), "em-transactions-20261213.jsonl"},
        // UTC midnight starts the next.
        {utc(2026y / December / 14, -1ms), "em-transactions-20261213.jsonl"},
        {utc(2026y / December / 14, 0ms), "em-transactions-20261214.jsonl"},
    };
    for (const auto& w : writes) {
        clock_.set(w.at);
        EXPECT_EQ(log.write("tick", Kind::em, {}).path, (primary_ / w.file).string());
    }
    EXPECT_EQ(platform::testing::TemporaryFolder::names(primary_),
              (std::vector<std::string>{"em-transactions-20261213.jsonl", "em-transactions-20261214.jsonl"}));
}

TEST_F(EmTransactionLogTest, FourProcessesAppendingAtOnceLeaveWholeLines) {
    constexpr int writers = 4;
    constexpr int linesEach = 100;
    // Lines longer than a page, so one write() is not trivially whole.
    const std::string filler(5000, 'f');
    std::vector<pid_t> children;
    for (int writer = 0; writer < writers; ++writer) {
        const pid_t child = ::fork();
        if (child == 0) {
            // Real waits here: the contention is real.
            platform::SystemSleeper sleeper;
            EmTransactionLog log({primary_.string()}, identity_, clock_, sleeper, EmTransactionLog::sharedLockAttempts, &sink_);
            int withoutLock = 0;
            for (int line = 0; line < linesEach; ++line) {
                const auto result = log.write("burst", Kind::em, {{"writer", writer}, {"line", line}, {"filler", filler}});
                if (result.outcome != Outcome::appended()) ++withoutLock;
            }
            ::_exit(std::min(withoutLock, 100));
        }
        ASSERT_GT(child, 0);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "every line should have had the lock";
    }

    std::istringstream lines(platform::testing::TemporaryFolder::read(primaryFile()));
    std::vector<int> next(writers, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(record.is_discarded()) << "torn line " << count;
        const int writer = record["payload"]["writer"];
        EXPECT_EQ(record["payload"]["line"], next[writer]) << "writer " << writer;
        EXPECT_EQ(record["payload"]["filler"], filler);
        next[writer] = record["payload"]["line"].get<int>() + 1;
        ++count;
    }
    EXPECT_EQ(count, writers * linesEach);
}

TEST(EmTransactionLogIdentity, IsThisProcessesUserAndSession) {
    const auto identity = EmTransactionLog::Identity::current();
    EXPECT_EQ(identity.userSid, std::to_string(::getuid()));
    EXPECT_EQ(identity.pid, ::getpid());
    std::ifstream in("/proc/self/sessionid");
    std::uint64_t raw = 0;
    if (in >> raw && raw != 4294967295ULL) EXPECT_EQ(identity.sessionId, static_cast<std::int64_t>(raw));
    else EXPECT_EQ(identity.sessionId, -1);
}

}  // namespace
}  // namespace norvale::agent
