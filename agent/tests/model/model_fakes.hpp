#pragma once
// What the model tests share: a daemon behind the real socket client whose answers the test hands
// out (or scripts), banners that finish when told and write what they were asked into a journal,
// a lock function, lock edges and probes that answer as set, a poll timer the test fires by hand,
// and one rig that owns all of them with the model and takes them down in a safe order.

#include <gtest/gtest.h>

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/companion_socket_client.hpp"
#include "desktop/session_activity.hpp"
#include "desktop/session_lock_edges.hpp"
#include "desktop/session_locking.hpp"
#include "interaction/interaction_fakes.hpp"
#include "model/app_model.hpp"
#include "model/frontmost_process.hpp"
#include "model/notification_service.hpp"
#include "model/poll_scheduling.hpp"
#include "norvale/contracts/companion_socket_transport.hpp"
#include "norvale/platform/local_time_offset.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "support/qt_application.hpp"

namespace norvale::agent::testing {

using contracts::CompanionPipeRequest;
using contracts::CompanionPipeResponse;
using contracts::CompanionSocketTransport;

// The daemon at the far end of the real socket client. Each exchange runs on a pool thread, as in
// the agent; the script answers it there, or it waits until the test releases it.
class FakeDaemon {
public:
    using Reply = std::expected<CompanionPipeResponse, CompanionSocketTransport::SendError>;
    // The reply to a request; none holds the exchange until release().
    using Script = std::function<std::optional<Reply>(const CompanionPipeRequest&)>;

    static Reply ok(CompanionPipeResponse response) { return Reply(std::move(response)); }
    static Reply connectFailed(std::string path) {
        return std::unexpected(CompanionSocketTransport::SendError(CompanionSocketTransport::Failure::connectFailed(path)));
    }

    // Every exchange is held until then.
    void setScript(Script script) {
        std::lock_guard lock(mutex_);
        script_ = std::move(script);
    }
    // Every poll is answered with `response` at once; anything else is held.
    void answerPolls(CompanionPipeResponse response) {
        setScript([response](const CompanionPipeRequest& request) -> std::optional<Reply> {
            if (request.command == "poll") return ok(response);
            return std::nullopt;
        });
    }

    CompanionExchangeFunction exchange() {
        return [this](const CompanionSocketTransport&, const CompanionPipeRequest& request) -> Reply {
            std::unique_lock lock(mutex_);
            requests_.push_back(request);
            if (script_) {
                if (auto reply = script_(request)) return std::move(*reply);
            }
            auto exchange = std::make_shared<Held>(Held{request, std::nullopt});
            held_.push_back(exchange);
            changed_.notify_all();
            changed_.wait(lock, [&] { return exchange->reply.has_value(); });
            return std::move(*exchange->reply);
        };
    }

    std::vector<CompanionPipeRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<CompanionPipeRequest> requests(const std::string& command) const {
        std::vector<CompanionPipeRequest> out;
        for (auto& request : requests()) {
            if (request.command == command) out.push_back(std::move(request));
        }
        return out;
    }
    std::size_t count(const std::string& command) const { return requests(command).size(); }

    std::size_t held() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // The request of the held exchange at `index` (0: the oldest).
    CompanionPipeRequest heldRequest(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return held_.at(index)->request;
    }
    // Ends the held exchange at `index` (0: the oldest) with `reply`.
    void release(Reply reply, std::size_t index = 0) {
        std::lock_guard lock(mutex_);
        auto exchange = held_.at(index);
        held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
        exchange->reply = std::move(reply);
        changed_.notify_all();
    }
    void releaseAll() {
        std::lock_guard lock(mutex_);
        script_ = [](const CompanionPipeRequest&) -> std::optional<Reply> { return connectFailed("gone"); };
        for (auto& exchange : held_) exchange->reply = connectFailed("gone");
        held_.clear();
        changed_.notify_all();
    }

private:
    struct Held {
        CompanionPipeRequest request;
        std::optional<Reply> reply;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Script script_;
    std::vector<CompanionPipeRequest> requests_;
    std::deque<std::shared_ptr<Held>> held_;
};

// Banners and the permission reading. Every post is written into the journal ("banner:<title>",
// "guidance:<message id>"); a post ends with `outcome` on a later turn of the event loop, or when
// the test calls finishOne() while `holdPosts` is set.
class FakeNotifications final : public NotificationServicing {
public:
    explicit FakeNotifications(std::vector<std::string>& journal) : journal_(journal) {}

    NotificationAuthorization authorizationValue = NotificationAuthorization::authorized;
    bool appBundle = true;
    std::string styleName = "banner";
    BannerOutcome outcome = BannerOutcome::posted();
    bool holdPosts = false;
    int prepared = 0;
    int refreshed = 0;

    void prepare(std::function<void()> done) override {
        ++prepared;
        later([done = std::move(done)] { done(); });
    }
    void refresh(std::function<void(NotificationAuthorization)> done) override {
        ++refreshed;
        later([this, done = std::move(done)] { done(authorizationValue); });
    }
    bool hasAppBundle() const override { return appBundle; }
    NotificationAuthorization authorization() const override { return authorizationValue; }
    std::string alertStyleName() const override { return styleName; }

    void post(std::string title, std::string, bool, Done done) override {
        journal_.push_back("banner:" + title);
        finish(std::move(done));
    }
    void postGuidance(const contracts::CompanionGuidanceMessage& message, Done done) override {
        journal_.push_back("guidance:" + message.messageId);
        finish(std::move(done));
    }

    std::size_t pendingPosts() const { return pending_.size(); }
    void finishOne() {
        auto done = std::move(pending_.front());
        pending_.pop_front();
        done(outcome);
    }

private:
    void later(std::function<void()> call) { QTimer::singleShot(0, &context_, std::move(call)); }
    void finish(Done done) {
        if (holdPosts) {
            pending_.push_back(std::move(done));
        } else {
            later([this, done = std::move(done)] { done(outcome); });
        }
    }

    std::vector<std::string>& journal_;
    std::deque<Done> pending_;
    QObject context_;
};

class FakeLocking final : public SessionLocking {
public:
    explicit FakeLocking(std::vector<std::string>& journal) : journal_(journal) {}
    bool succeeds = true;
    bool lockWorkStation() override {
        journal_.push_back("lock");
        return succeeds;
    }

private:
    std::vector<std::string>& journal_;
};

class FakeLockEdges final : public SessionLockEdgeSource {
public:
    int watched = 0;
    std::function<void(std::string_view)> onEdge;
    bool startWatching(std::function<void(std::string_view)> callback) override {
        ++watched;
        onEdge = std::move(callback);
        return true;
    }
};

// Read on pool threads; set them before the model runs.
class FakeActivity final : public SessionActivityProbing {
public:
    std::optional<double> idle;
    std::optional<double> idleDuration() override { return idle; }
};
class FakeFrontmost final : public FrontmostProcessProbing {
public:
    std::optional<std::int64_t> pid;
    std::optional<std::int64_t> frontmostProcessId() override { return pid; }
};

// Holds every scheduled call until the test fires it.
class FakePollTimer final : public PollScheduling {
public:
    struct Scheduled {
        std::chrono::milliseconds delay;
        std::function<void()> fire;
    };
    std::vector<Scheduled> scheduled;

    void schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
        scheduled.push_back({delay, std::move(fire)});
    }
    // Runs the oldest call not yet run.
    void fireNext() {
        auto fire = std::move(scheduled.at(fired_++).fire);
        fire();
    }
    std::size_t waiting() const { return scheduled.size() - fired_; }

private:
    std::size_t fired_ = 0;
};

class FixedLocalTime final : public platform::LocalTimeOffset {
public:
    std::int64_t offsetSeconds = 0;
    std::int64_t secondsFromUtcAt(platform::WallTime) const override { return offsetSeconds; }
};

// 2026-05-28T20:26:40Z, a moment away from any day's edge in UTC.
inline constexpr platform::WallTime kRigStart{std::chrono::seconds(1'780'000'000)};

// The model with every fake it works through. The socket path lies in a temporary folder (no
// daemon listens there), so the wake file beside it can be posted.
class ModelRig {
public:
    explicit ModelRig(std::vector<std::string> arguments = {}, bool makeSocketFolder = true)
        : clock(kRigStart), arguments_(std::move(arguments)) {
        qtApplication();
        pool.setMaxThreadCount(8);
        socketFolder = makeSocketFolder ? folder_.path() : folder_.path() / "run";
        socketPath = (socketFolder / "vantor.sock").string();
    }

    ~ModelRig() {
        model_.reset();
        daemon.releaseAll();
        pool.waitForDone();
    }

    AppModel& model() {
        if (!model_) {
            model_ = std::make_unique<AppModel>(AppModelServices{
                .client = CompanionSocketClient(socketPath, &pool, daemon.exchange()),
                .transactions = log.log(),
                .notifications = realNotifications != nullptr ? *realNotifications : notifications,
                .popups = &popups,
                .sessionLocking = locking,
                .lockEdges = edges,
                .activity = activity,
                .frontmost = frontmost,
                .pollTimer = timer,
                .clock = clock,
                .localTime = &localTime,
                .display = display,
                .arguments = arguments_,
                .probePool = &pool,
                .resources = {},
            });
        }
        return *model_;
    }

    // Applies `response` and runs the event loop until its application has ended.
    bool apply(const CompanionPipeResponse& response) {
        bool done = false;
        model().applyPipeResponse(response, [&] { done = true; });
        return spinUntil([&] { return done; });
    }
    // One poll, run to its end.
    bool refresh() {
        bool done = false;
        model().refreshOnce([&] { done = true; });
        return spinUntil([&] { return done; });
    }
    bool waitForHeld(std::size_t count) {
        return spinUntil([&] { return daemon.held() >= count; });
    }

    std::vector<std::string> journal;
    TransactionLogInFolder log;
    FakeDaemon daemon;
    QThreadPool pool;
    FakeNotifications notifications{journal};
    // Stands in for the fake banners when set before the model is made.
    NotificationServicing* realNotifications = nullptr;
    RecordingPopups popups;
    FakeLocking locking{journal};
    FakeLockEdges edges;
    std::shared_ptr<FakeActivity> activity = std::make_shared<FakeActivity>();
    std::shared_ptr<FakeFrontmost> frontmost = std::make_shared<FakeFrontmost>();
    FakePollTimer timer;
    platform::testing::FakeWallClock clock;
    FixedLocalTime localTime;
    // American English in UTC: names collate ignoring case, times read "8:26 PM".
    DisplayLocale display{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()};
    std::filesystem::path socketFolder;
    std::string socketPath;

private:
    platform::testing::TemporaryFolder folder_;
    std::vector<std::string> arguments_;
    std::unique_ptr<AppModel> model_;
};

}  // namespace norvale::agent::testing
