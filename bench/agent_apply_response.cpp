// Time for the agent's model to apply one daemon answer of a busy child: 200 quota statuses, 100
// watched apps and 50 notices (each notice logged, put in the recent list and delivered as a banner
// that the desktop accepts on the next turn of the event loop), plus a lock warning and two guidance
// messages. The transaction log writes to a real file in a temporary folder. Successive answers
// alternate between two sets of remaining times, so every application changes what the views show.
// The "notices" argument leaves the notices out (0) to show what the lists alone cost.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QApplication>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "norvale/platform/sleeper.hpp"
#include "norvale/platform/wall_clock.hpp"

namespace {

namespace agent = norvale::agent;
namespace contracts = norvale::contracts;
namespace platform = norvale::platform;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_agent_apply_response";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Banners the desktop accepts on the next turn of the event loop.
class AcceptingBanners final : public agent::NotificationServicing {
public:
    void prepare(std::function<void()> done) override { later([done = std::move(done)] { done(); }); }
    void refresh(std::function<void(agent::NotificationAuthorization)> done) override {
        later([done = std::move(done)] { done(agent::NotificationAuthorization::authorized); });
    }
    bool hasAppBundle() const override { return true; }
    agent::NotificationAuthorization authorization() const override {
        return agent::NotificationAuthorization::authorized;
    }
    std::string alertStyleName() const override { return "banner"; }
    void post(std::string, std::string, bool, Done done) override {
        later([done = std::move(done)] { done(agent::BannerOutcome::posted()); });
    }
    void postGuidance(const contracts::CompanionGuidanceMessage&, Done done) override {
        later([done = std::move(done)] { done(agent::BannerOutcome::posted()); });
    }

private:
    void later(std::function<void()> call) { QTimer::singleShot(0, &context_, std::move(call)); }
    QObject context_;
};

class NoPopups final : public agent::AlertPopupPresenting {
public:
    agent::PopupOutcome show(const std::string&, const std::string&, bool, double) override {
        return agent::PopupOutcome::notNeeded;
    }
};
class NoLocking final : public agent::SessionLocking {
public:
    bool lockWorkStation() override { return true; }
};
class NoLockEdges final : public agent::SessionLockEdgeSource {
public:
    bool startWatching(std::function<void(std::string_view)>) override { return false; }
};
class NoActivity final : public agent::SessionActivityProbing {
public:
    std::optional<double> idleDuration() override { return std::nullopt; }
};
class NoTimer final : public agent::PollScheduling {
public:
    void schedule(std::chrono::milliseconds, std::function<void()>) override {}
};

contracts::CompanionPipeResponse busyAnswer(int notices, std::int64_t shift) {
    const contracts::Timestamp now{std::chrono::seconds(1'780'000'000)};
    contracts::CompanionPipeResponse response;
    for (int i = 0; i < 200; ++i) {
        contracts::CompanionQuotaStatus status;
        status.trackingKey = "app:limit-" + std::to_string(i);
        status.displayName = (i % 3 == 0 ? "game " : "App ") + std::to_string(199 - i);
        status.state = "active";
        status.remainingSeconds = 1800 - i - shift;
        status.usedSeconds = 1800 + i + shift;
        status.dailyLimitSeconds = 3600;
        status.updatedAtUtc = now;
        response.statuses.push_back(status);
    }
    for (int i = 0; i < 100; ++i) {
        contracts::CompanionWatchedApp app;
        app.trackingKey = "app:watched-" + std::to_string(i);
        app.displayName = "Watched " + std::to_string(99 - i);
        app.state = "active";
        app.dailyLimitSeconds = 3600;
        app.remainingSeconds = 900 - i - shift;
        app.activeProcessCount = 2;
        app.activeProcessIds = {1000 + i, 2000 + i};
        response.watchedApps.push_back(app);
    }
    for (int i = 0; i < notices; ++i) {
        contracts::CompanionNotification notice;
        notice.userSid = "1001";
        notice.kind = i % 2 == 0 ? "warning" : "blocked";
        notice.appName = "App " + std::to_string(i);
        notice.trackingKey = "app:limit-" + std::to_string(i);
        notice.executablePath = "/usr/games/app-" + std::to_string(i);
        notice.remainingSeconds = 300 - i;
        notice.createdAtUtc = now;
        response.notifications.push_back(notice);
    }
    response.deviceLockCommand = contracts::CompanionDeviceLockCommand{
        .commandId = "lock-1", .trackingKey = "screen:device", .displayName = "Screen time",
        .message = "Screen time ends soon.", .remainingSeconds = 600, .lockAtUtc = now + std::chrono::minutes(10),
        .shouldLockNow = false, .unlockCount = 0};
    for (int i = 0; i < 2; ++i) {
        contracts::CompanionGuidanceMessage message;
        message.messageId = "guidance-" + std::to_string(i);
        message.title = "From your parent";
        message.body = "Dinner soon.";
        message.suggestedActions = {"OK", "5 more minutes"};
        message.createdAtUtc = now;
        response.guidanceMessages.push_back(message);
    }
    return response;
}

void BM_ApplyResponse(benchmark::State& state) {
    application();
    std::string pattern = (std::filesystem::temp_directory_path() / "norvale-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder(pattern);
    {
        const platform::SystemWallClock clock;
        platform::SystemSleeper sleeper;
        agent::EmTransactionLog log({folder.string()}, agent::EmTransactionLog::Identity{1, "child", "1001", 1}, clock,
                                    sleeper);
        AcceptingBanners banners;
        NoPopups popups;
        NoLocking locking;
        NoLockEdges edges;
        NoTimer timer;
        agent::AppModel model(agent::AppModelServices{
            .client = agent::CompanionSocketClient((folder / "none.sock").string()),
            .transactions = log,
            .notifications = banners,
            .popups = &popups,
            .sessionLocking = locking,
            .lockEdges = edges,
            .activity = std::make_shared<NoActivity>(),
            .frontmost = std::make_shared<agent::NoFrontmostProcess>(),
            .pollTimer = timer,
            .clock = clock,
        });
        const int notices = static_cast<int>(state.range(0));
        const contracts::CompanionPipeResponse answers[] = {busyAnswer(notices, 0), busyAnswer(notices, 1)};

        std::size_t round = 0;
        for (auto _ : state) {
            bool done = false;
            model.applyPipeResponse(answers[round++ % 2], [&] { done = true; });
            while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        benchmark::DoNotOptimize(model.quotas().size());
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_ApplyResponse)->ArgName("notices")->Arg(50)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
