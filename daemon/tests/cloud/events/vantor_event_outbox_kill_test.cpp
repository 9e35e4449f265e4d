// A writer killed with SIGKILL at varied moments, some of them while it rewrites its snapshot,
// loses nothing that a record call returned.
#include "cloud/events/vantor_event_outbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/unique_fd.hpp"
#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

// One run of the writer with its standard output on a pipe; killed and reaped when it goes.
class WriterRun {
public:
    explicit WriterRun(const std::filesystem::path& file) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        output_.reset(ends[0]);
        platform::UniqueFd input(ends[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input.get(), STDOUT_FILENO);
            // A low threshold: the snapshot is rewritten whenever the journal outgrows it.
            ::execl(NORVALE_VANTOR_EVENT_OUTBOX_WRITER_PATH, NORVALE_VANTOR_EVENT_OUTBOX_WRITER_PATH, file.c_str(), "512",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~WriterRun() {
        if (pid_ > 0) kill();
    }
    WriterRun(const WriterRun&) = delete;
    WriterRun& operator=(const WriterRun&) = delete;

    // Reads until `count` whole lines came (or the output ends or stalls for 20 s).
    void readLines(std::size_t count) {
        while (lines_.size() < count && readMore(20'000)) {
        }
    }

    // SIGKILL, then everything the writer printed before it died.
    std::vector<std::string> kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        while (readMore(0)) {
        }
        return lines_;  // a last line cut short has no line break and is left out
    }

private:
    bool readMore(int timeoutMilliseconds) {
        pollfd ready{output_.get(), POLLIN, 0};
        if (::poll(&ready, 1, timeoutMilliseconds) <= 0) return false;
        char buffer[65536];
        const auto got = ::read(output_.get(), buffer, sizeof buffer);
        if (got <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(got));
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            lines_.push_back(pending_.substr(0, end));
            pending_.erase(0, end + 1);
        }
        return true;
    }

    pid_t pid_ = -1;
    platform::UniqueFd output_;
    std::string pending_;
    std::vector<std::string> lines_;
};

TEST(VantorEventOutboxKill, AKilledWriterLosesNoReturnedEvent) {
    testing::TemporaryDirectory root;
    const auto file = root / "state/vantor-events-outbox.json";
    platform::SystemWallClock clock;
    std::mt19937 random(72);
    std::vector<std::string> expected;  // every id a record call returned, in order
    std::size_t unprinted = 0;          // at most one event per run may be recorded but not printed

    for (const std::size_t lines : {1u, 3u, 20u, 100u, 300u, 600u, 900u}) {
        SCOPED_TRACE("killed after " + std::to_string(lines) + " lines");
        WriterRun run(file);
        run.readLines(lines);
        // A varied moment after that, so that some kills land inside a rewrite of the snapshot.
        for (auto spins = random() % 20000; spins > 0; --spins) std::this_thread::yield();
        const auto printed = run.kill();
        ASSERT_GE(printed.size(), lines);
        expected.insert(expected.end(), printed.begin(), printed.end());
        unprinted += 1;

        platform::CapturingLogSink log;
        VantorEventOutbox outbox(file, nullptr, 1'000'000'000, 1e9, clock, &log);
        const auto events = outbox.pendingEvents();
        std::size_t found = 0;
        for (std::size_t i = 0; i < events.size(); ++i) {
            if (i > 0) {
                ASSERT_GT(events[i].deviceSequence, events[i - 1].deviceSequence);
            }
            if (found < expected.size() && events[i].eventId == expected[found]) ++found;
        }
        ASSERT_EQ(found, expected.size()) << "every printed id is there, in order";
        ASSERT_LE(events.size(), expected.size() + unprinted);
        EXPECT_TRUE(log.messages("vantor-events").empty()) << "a torn last line is no bad line";

        const auto next = outbox.record("time_warning", "1001", clock.now(), {});
        EXPECT_EQ(outbox.pendingEvents().back().deviceSequence, events.back().deviceSequence + 1);
        expected.push_back(next);
    }
}

}  // namespace
}  // namespace norvale::daemon
