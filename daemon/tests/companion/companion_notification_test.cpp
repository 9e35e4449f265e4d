// The notification publisher and store: the notice each publish queues, its log line, one wake per
// publish seen by the real inotify observer, and the per-child queues.

#include "companion/companion_notification_publisher.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostics/log_categories.hpp"
#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/companion_socket.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionNotification;
using platform::LogLevel;
using Json = contracts::coding::Json;

const contracts::Timestamp kNotificationNow = sys_days(2024y / March / 9) + hours(10) + milliseconds(250);
const contracts::Timestamp kDecidedAt = sys_days(2024y / March / 8) + hours(21) + milliseconds(125);
const std::string kWakeName(contracts::CompanionSocket::wakeNotificationName);

Json json(const CompanionNotification& notification) {
    return contracts::CompanionCoding::makeEncoder().encodeJson(notification).value();
}
Json json(const std::vector<CompanionNotification>& notifications) {
    Json list = Json::array();
    for (const auto& n : notifications) list.push_back(json(n));
    return list;
}

// The real poster, counted: how many posts the publisher made and how many failed.
class CountedPoster final : public platform::WakeNotificationPosting {
public:
    explicit CountedPoster(const std::filesystem::path& folder) : real_(folder, kWakeName) {}
    std::expected<void, std::error_code> post() override {
        ++posts;
        auto posted = real_.post();
        if (!posted) ++failures;
        return posted;
    }
    int posts = 0;
    int failures = 0;

private:
    platform::FileWakeNotificationPoster real_;
};

bool readable(const platform::WakeNotificationObserver& observer) {
    pollfd entry{.fd = observer.descriptor(), .events = POLLIN, .revents = 0};
    return ::poll(&entry, 1, 0) == 1;
}

class CompanionNotificationTest : public ::testing::Test {
protected:
    CompanionNotificationPublisher makePublisher(platform::WakeNotificationPosting& poster) {
        return CompanionNotificationPublisher(store, poster, clock, daemonLogger(LogCategory::notifications, logs));
    }

    // The wakes the observer sees now: 1 when it was woken, 0 when not; and nothing is left after.
    int wakesSeen() {
        const auto drained = observer.drain();
        EXPECT_TRUE(drained.has_value());
        EXPECT_FALSE(readable(observer));
        return drained.value_or(false) ? 1 : 0;
    }

    platform::testing::TemporaryFolder runFolder;
    platform::WakeNotificationObserver observer =
        platform::WakeNotificationObserver::open(runFolder.path(), kWakeName).value();
    CountedPoster poster{runFolder.path()};
    platform::testing::FakeWallClock clock{kNotificationNow};
    platform::CapturingLogSink logs;
    std::shared_ptr<CompanionNotificationStore> store = std::make_shared<CompanionNotificationStore>();
    CompanionNotificationPublisher publisher = makePublisher(poster);
};

TEST_F(CompanionNotificationTest, EachPublishQueuesItsNoticeLogsItsLineAndWakesOnce) {
    struct Case {
        const char* name;
        std::function<void(const CompanionNotificationPublisher&)> publish;
        Json notice;
        std::optional<platform::CapturingLogSink::Line> line;
    };
    const auto line = [](LogLevel level, std::string message) {
        return platform::CapturingLogSink::Line{level, "com.norvale.vantor.mr", "notifications", std::move(message)};
    };
    const Case cases[] = {
        {"warning",
         [](auto& p) { p.publishWarning("501", "Game", "app:game", 300); },
         {{"user_sid", "501"},
          {"kind", "warning"},
          {"app_name", "Game"},
          {"tracking_key", "app:game"},
          {"executable_path", ""},
          {"remaining_seconds", 300},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         line(LogLevel::info, "Warning for 501: Game has 300s remaining.")},
        {"warning of no time left",
         [](auto& p) { p.publishWarning("501", "Game", "app:game", 0); },
         {{"user_sid", "501"},
          {"kind", "warning"},
          {"app_name", "Game"},
          {"tracking_key", "app:game"},
          {"executable_path", ""},
          {"remaining_seconds", 0},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         line(LogLevel::info, "Warning for 501: Game has 0s remaining.")},
        {"blocked",
         [](auto& p) { p.publishBlocked("501", "Game", "app:game"); },
         {{"user_sid", "501"},
          {"kind", "blocked"},
          {"app_name", "Game"},
          {"tracking_key", "app:game"},
          {"executable_path", ""},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         line(LogLevel::error, "Time is up for 501 on Game.")},
        {"path blocked",
         [](auto& p) { p.publishPathBlocked("501", "Tool", "app:tool", "/media/usb/Tool"); },
         {{"user_sid", "501"},
          {"kind", "path_blocked"},
          {"app_name", "Tool"},
          {"tracking_key", "app:tool"},
          {"executable_path", "/media/usb/Tool"},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         std::nullopt},
        {"child execution blocked",
         [](auto& p) { p.publishChildExecutionBlocked("501", "miner", "app:miner", "/home/kid/miner"); },
         {{"user_sid", "501"},
          {"kind", "child_execution_blocked"},
          {"app_name", "miner"},
          {"tracking_key", "app:miner"},
          {"executable_path", "/home/kid/miner"},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         line(LogLevel::error, "Blocked child executable miner for 501 from /home/kid/miner.")},
        {"web filter off",
         [](auto& p) { p.publishLumiskOff("501", "Chromium", "browser:chromium"); },
         {{"user_sid", "501"},
          {"kind", "lumisk_off"},
          {"app_name", "Chromium"},
          {"tracking_key", "browser:chromium"},
          {"executable_path", ""},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         line(LogLevel::error, "Lumisk is off in Chromium for 501; closed it.")},
        {"web filter restored",
         [](auto& p) { p.publishLumiskRestored("501", "Chromium", "browser:chromium"); },
         {{"user_sid", "501"},
          {"kind", "lumisk_restored"},
          {"app_name", "Chromium"},
          {"tracking_key", "browser:chromium"},
          {"executable_path", ""},
          {"created_at_utc", "2024-03-09T10:00:00.250Z"}},
         line(LogLevel::error, "Lumisk was off in Chromium for 501; closed it and turned it back on.")},
        {"parent's decision",
         [](auto& p) {
             p.publishTimeRequestDecision("501", "time_request_approved", "screen:device",
                                          "Your parent added 15 minutes.", "req-7", kDecidedAt);
         },
         {{"user_sid", "501"},
          {"kind", "time_request_approved"},
          {"app_name", "Screen Time"},
          {"tracking_key", "screen:device"},
          {"executable_path", ""},
          {"created_at_utc", "2024-03-08T21:00:00.125Z"},
          {"message", "Your parent added 15 minutes."},
          {"request_id", "req-7"}},
         line(LogLevel::info, "Parent answer time_request_approved for 501, request req-7.")},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int postsBefore = poster.posts;
        const auto linesBefore = logs.lines().size();
        ASSERT_EQ(wakesSeen(), 0);

        c.publish(publisher);

        EXPECT_EQ(poster.posts - postsBefore, 1);
        EXPECT_EQ(wakesSeen(), 1);
        EXPECT_EQ(json(store->dequeueAll("501")), Json::array({c.notice}));
        const auto lines = logs.lines();
        ASSERT_EQ(lines.size() - linesBefore, c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(lines.back().level, c.line->level);
            EXPECT_EQ(lines.back().subsystem, c.line->subsystem);
            EXPECT_EQ(lines.back().category, c.line->category);
            EXPECT_EQ(lines.back().message, c.line->message);
        }
    }
    EXPECT_EQ(poster.failures, 0);
    EXPECT_EQ(platform::testing::TemporaryFolder::read(runFolder / kWakeName), "1") << "the wake file never grows";
}

TEST_F(CompanionNotificationTest, AChildsQueueKeepsItsNewest50AndAPollTakesThemAll) {
    for (int i = 0; i < 51; ++i) publisher.publishWarning("501", "Game " + std::to_string(i), "app:game", i);
    EXPECT_EQ(poster.posts, 51);

    const auto queued = store->dequeueAll("501");
    ASSERT_EQ(queued.size(), 50u);
    EXPECT_EQ(queued.front().appName, "Game 1");
    EXPECT_EQ(queued.back().appName, "Game 50");
    EXPECT_TRUE(store->dequeueAll("501").empty());
    EXPECT_TRUE(store->dequeueAll("777").empty());
}

TEST_F(CompanionNotificationTest, TheNoticesOfTwoChildrenNeverMix) {
    publisher.publishBlocked("501", "Game", "app:game");
    publisher.publishBlocked("50", "Paint", "app:paint");
    publisher.publishWarning("501", "Chess", "app:chess", 60);

    const auto of501 = store->dequeueAll("501");
    ASSERT_EQ(of501.size(), 2u);
    EXPECT_EQ(of501[0].appName, "Game");
    EXPECT_EQ(of501[1].appName, "Chess");
    for (const auto& n : of501) EXPECT_EQ(n.userSid, "501");

    const auto of50 = store->dequeueAll("50");
    ASSERT_EQ(of50.size(), 1u);
    EXPECT_EQ(of50[0].appName, "Paint");
    EXPECT_TRUE(store->dequeueAll("").empty());
}

TEST_F(CompanionNotificationTest, CopiesShareTheOneStore) {
    const CompanionNotificationPublisher copy = publisher;
    copy.publishBlocked("501", "Game", "app:game");
    publisher.publishBlocked("501", "Paint", "app:paint");
    EXPECT_EQ(store->dequeueAll("501").size(), 2u);
}

TEST_F(CompanionNotificationTest, AWakeThatCannotBePostedIsLoggedAndTheNoticeStaysQueued) {
    std::filesystem::create_directory(runFolder / kWakeName);  // no file can be written there
    publisher.publishPathBlocked("501", "Tool", "app:tool", "/media/Tool");

    EXPECT_EQ(poster.failures, 1);
    EXPECT_EQ(store->dequeueAll("501").size(), 1u);
    const auto messages = logs.messages("notifications");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not wake the session agents: ", 0), 0u) << messages[0];
}

// A daemon that runs without root (as the tests and the demo do) posts as its own user; the
// observer of another user sees it all the same.
TEST_F(CompanionNotificationTest, ANonRootPublisherWakesTheObserver) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(::chown(runFolder.path().c_str(), kNobody, kNobody), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(kNobody, kNobody, kNobody) != 0 || ::setresuid(kNobody, kNobody, kNobody) != 0) ::_exit(3);
        CountedPoster ownPoster(runFolder.path());
        platform::CapturingLogSink ownLogs;
        const CompanionNotificationPublisher own(std::make_shared<CompanionNotificationStore>(), ownPoster, clock,
                                                 daemonLogger(LogCategory::notifications, ownLogs));
        own.publishPathBlocked("501", "Tool", "app:tool", "/media/Tool");
        ::_exit(ownPoster.posts == 1 && ownPoster.failures == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    EXPECT_EQ(wakesSeen(), 1);
    struct stat info {};
    ASSERT_EQ(::lstat((runFolder / kWakeName).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, kNobody);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // The daemon as root wakes through the file the other user made.
    publisher.publishBlocked("501", "Game", "app:game");
    EXPECT_EQ(poster.failures, 0);
    EXPECT_EQ(wakesSeen(), 1);
}

}  // namespace
}  // namespace norvale::daemon
