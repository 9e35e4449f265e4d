#include "model/app_model.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

#include "core/display_texts.hpp"
#include "core/exchange_thread_pool.hpp"
#include "core/qt_text.hpp"
#include "desktop/session_lock_edge_reporter.hpp"
#include "model/off_main_thread.hpp"
#include "model/wake_doorbell.hpp"
#include "norvale/contracts/companion_socket.hpp"
#include "norvale/contracts/diagnostic_timestamp.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "presentation/companion_alert.hpp"

namespace norvale::agent {
namespace {

using contracts::CompanionPipeResponse;
namespace UnicodeText = contracts::UnicodeText;

EmValue textOrNull(const std::optional<std::string>& text) { return text ? EmValue(*text) : EmValue::null(); }
EmValue numberOrNull(const std::optional<std::int64_t>& number) { return number ? EmValue(*number) : EmValue::null(); }

// Stores `value` in `field`; true when that changed it.
template <typename Value>
bool assign(Value& field, Value value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

constexpr std::string_view kDefaultTrackingKey = "screen:device";

}  // namespace

// One answer on its way through the steps of its application.
struct AppModel::Application {
    CompanionPipeResponse response;
    std::size_t nextNotice = 0;
    Done done;
};

AppModel::AppModel(AppModelServices services, QObject* parent)
    : QObject(parent),
      resources_(std::move(services.resources)),
      services_(std::move(services)),
      serviceName_(qtText(contracts::CompanionSocket::serviceName)),
      ownPopups_(services_.popups != nullptr ? nullptr : std::make_unique<AlertPopupController>(services_.transactions)),
      popups_(services_.popups != nullptr ? *services_.popups : *ownPopups_),
      presenter_(services_.notifications, popups_, services_.transactions),
      deviceLock_(services_.transactions, services_.sessionLocking, services_.clock, services_.windowAccess),
      guidance_(services_.transactions, services_.notifications, popups_,
                ParentGuidanceCoordinator::socketSend(services_.client, this), services_.windowAccess),
      requestStatusLine_(services_.transactions, services_.localTime) {}

AppModel::~AppModel() = default;

std::string AppModel::defaultSocketPath(const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& environment) {
    const auto flag = std::ranges::find(arguments, "--socket");
    if (flag != arguments.end() && std::next(flag) != arguments.end()) return *std::next(flag);
    if (const auto found = environment.find("NORVALE_VANTOR_SOCKET"); found != environment.end()) return found->second;
    return std::string(contracts::CompanionSocket::defaultSocketPath);
}

// --- Starting and polling ---------------------------------------------------------------------

void AppModel::start() {
    if (started_) return;
    started_ = true;

    EmValue::Array directories;
    for (const auto& directory : services_.transactions.directories()) directories.emplace_back(directory);
    const bool allowExit = std::ranges::find(services_.arguments, "--allow-exit") != services_.arguments.end();
    services_.transactions.write("em_started", EmTransactionLog::Kind::em,
                                 {{"log_directories", EmValue::array(std::move(directories))},
                                  {"socket_path", services_.client.socketPath()},
                                  {"allow_exit", allowExit}});

    // Both run once start() has returned to the event loop, after the doorbell and the lock edges
    // below are in place.
    QMetaObject::invokeMethod(
        this, [this] { services_.notifications.prepare([] {}); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, [this] { runPollLoop(); }, Qt::QueuedConnection);

    registerWakeDoorbell();

    lockEdges_ = std::make_unique<SessionLockEdgeReporter>(
        services_.transactions, services_.lockEdges, services_.clock,
        SessionLockEdgeReporter::socketSend(services_.client),
        [self = QPointer<AppModel>(this)](const CompanionPipeResponse& response) {
            if (self) self->applyPipeResponse(response);
        });
    lockEdges_->start();
}

void AppModel::runPollLoop() {
    refreshOnce([this] {
        services_.pollTimer.schedule(pollInterval, [self = QPointer<AppModel>(this)] {
            if (self) self->runPollLoop();
        });
    });
}

void AppModel::registerWakeDoorbell() {
    if (!doorbell_) {
        doorbell_ = std::make_unique<WakeDoorbell>(services_.client.socketPath(),
                                                   std::string(contracts::CompanionSocket::wakeNotificationName),
                                                   [this] { refreshOnce(); });
    }
    // The folder is the daemon's: until it exists there is nothing to watch, and every poll tries again.
    doorbell_->listen();
}

bool AppModel::wakeRegistered() const { return doorbell_ && doorbell_->listening(); }

void AppModel::refreshOnce(Done done) {
    if (started_ && !wakeRegistered()) registerWakeDoorbell();

    requestStatusLine_.checkDay(services_.clock.now());
    publishRequestStatus();

    refreshNotificationAuthorization([this, done = std::move(done)]() mutable { poll(std::move(done)); });
}

void AppModel::refreshNotificationAuthorization(Done done) {
    services_.notifications.refresh(
        [self = QPointer<AppModel>(this), done = std::move(done)](NotificationAuthorization authorization) {
            if (!self) return;
            const bool askToTurnOn =
                self->services_.notifications.hasAppBundle() && authorization == NotificationAuthorization::denied;
            self->setNotificationAuthorizationMessage(askToTurnOn ? qtText(turnOnNotificationsMessage) : QString());
            if (done) done();
        });
}

void AppModel::poll(Done done) {
    QThreadPool& pool = services_.probePool != nullptr ? *services_.probePool : exchangeThreadPool();
    runOffMainThread<ProbeReadings>(
        pool, this,
        [activity = services_.activity, frontmost = services_.frontmost] {
            return ProbeReadings{frontmost->frontmostProcessId(), activity->idleDuration()};
        },
        [this, done = std::move(done)](ProbeReadings readings) mutable {
            services_.client.poll(readings.foregroundProcessId, readings.idleSeconds, this,
                                  [this, done = std::move(done)](CompanionClientResult result) {
                                      pollAnswered(result, done);
                                  });
        });
}

void AppModel::pollAnswered(const CompanionClientResult& result, const Done& done) {
    if (result) {
        applyPipeResponse(*result, done);
        return;
    }
    // The last good answer's lists, lock card and overlay stay as they are.
    setLastError(qtText(errorDescription(result.error())));
    setServiceStatus(qtText(unavailableStatus));
    if (done) done();
}

// --- Applying an answer -----------------------------------------------------------------------

void AppModel::applyPipeResponse(const CompanionPipeResponse& response, Done done) {
    if (!response.error.empty()) {
        // Nothing else of an answer that carries an error is acted on.
        setLastError(qtText(response.error));
        setServiceStatus(qtText(errorStatus));
        if (done) done();
        return;
    }
    setLastError(QString());
    setServiceName(qtText(response.serviceName));
    setServiceStatus(qtText(response.serviceStatus));
    setQuotas(QuotaItem::list(response.statuses, services_.display));
    applyLockStep(std::make_shared<Application>(Application{response, 0, std::move(done)}));
}

void AppModel::applyLockStep(const std::shared_ptr<Application>& run) {
    deviceLock_.apply(run->response.deviceLockCommand, presenter_, [this, run](const std::string&) {
        const auto& command = run->response.deviceLockCommand;
        setDeviceLockCard(command ? OptionalDeviceLockCard(DeviceLockCardState::from(*command)) : std::nullopt);
        setLockOverlay(command && command->shouldLockNow ? LockOverlayState{true, command->message}
                                                         : LockOverlayState{});
        deviceLockTrackingKey_ = command ? std::optional<std::string>(command->trackingKey) : std::nullopt;
        updateWatchedApps(run->response.watchedApps);
        updatePathPermissionRequests(run->response.pathPermissionRequests);
        applyNotices(run);
    });
}

void AppModel::applyNotices(const std::shared_ptr<Application>& run) {
    if (run->nextNotice >= run->response.notifications.size()) {
        applyGuidanceStep(run);
        return;
    }
    const auto& notice = run->response.notifications[run->nextNotice++];
    services_.transactions.write("mr_notification", EmTransactionLog::Kind::mrAlert,
                                 {{"notification_kind", notice.kind},
                                  {"app_name", notice.appName},
                                  {"tracking_key", notice.trackingKey},
                                  {"executable_path", notice.executablePath},
                                  {"remaining_seconds", numberOrNull(notice.remainingSeconds)},
                                  {"message", textOrNull(notice.message)},
                                  {"request_id", textOrNull(notice.requestId)},
                                  {"created_at_utc", contracts::DiagnosticTimestamp::string(notice.createdAtUtc)}});
    addRecentLine(formatNotification(notice, services_.display));
    requestStatusLine_.receive(UnicodeText::lowercased(notice.kind), notice.requestId);
    publishRequestStatus();
    // The next notice waits until this one's alert has been delivered.
    presenter_.present(CompanionAlert::make(notice, services_.windowAccess),
                       [this, run](const AlertDelivery&) { applyNotices(run); });
}

void AppModel::applyGuidanceStep(const std::shared_ptr<Application>& run) {
    setGuidanceMessages(run->response.guidanceMessages);
    guidance_.receive(run->response.guidanceMessages, [this, run] { finishApplication(run); });
}

void AppModel::finishApplication(const std::shared_ptr<Application>& run) {
    if (const auto& control = run->response.controlResult) {
        const QString text = qtText(formatControlResult(*control));
        if (UnicodeText::equalsIgnoringCase(control->action, "request_permission")) {
            setLastPermissionRequestResult(text);
        } else {
            setLastControlResult(text);
        }
    }
    if (run->done) std::exchange(run->done, nullptr)();
}

void AppModel::addRecentLine(const std::string& line) {
    QStringList lines = recentNotifications_;
    lines.prepend(qtText(line));
    while (static_cast<std::size_t>(lines.size()) > recentLineLimit) lines.removeLast();
    setRecentNotifications(std::move(lines));
}

void AppModel::updateWatchedApps(const std::vector<contracts::CompanionWatchedApp>& apps) {
    setWatchedApps(WatchedAppItem::list(apps, services_.display));
}

void AppModel::updatePathPermissionRequests(const std::vector<contracts::CompanionPathPermissionRequest>& requests) {
    setPathPermissionRequests(PathPermissionItem::list(requests, services_.display));
}

void AppModel::publishRequestStatus() { setRequestStatus(requestStatusLine_.current()); }

// --- The child's actions ----------------------------------------------------------------------

void AppModel::killApp(const WatchedAppItem& item, Done done) {
    if (controlInFlight_) {
        if (done) done();
        return;
    }
    controlInFlight_ = true;
    setLastControlResult(qtText("Sending kill request for " + item.trackingKey + "…"));
    services_.client.sendControl("kill", item.trackingKey, this,
                                 [this, done = std::move(done)](CompanionClientResult result) {
                                     auto finish = [this, done] {
                                         controlInFlight_ = false;
                                         if (done) done();
                                     };
                                     if (result) {
                                         applyPipeResponse(*result, std::move(finish));
                                     } else {
                                         setLastControlResult(qtText(errorDescription(result.error())));
                                         finish();
                                     }
                                 });
}

void AppModel::requestPermission(const PathPermissionItem& item, Done done) {
    if (controlInFlight_) {
        if (done) done();
        return;
    }
    controlInFlight_ = true;
    setLastPermissionRequestResult(qtText("Submitting permission request for " + item.displayName + "…"));
    services_.client.sendPathPermissionRequest(
        item.trackingKey, item.executablePath, this, [this, done = std::move(done)](CompanionClientResult result) {
            auto finish = [this, done] {
                controlInFlight_ = false;
                if (done) done();
            };
            if (result) {
                applyPipeResponse(*result, std::move(finish));
            } else {
                setLastPermissionRequestResult(qtText(errorDescription(result.error())));
                finish();
            }
        });
}

MoreTimeRequester& AppModel::moreTime() {
    if (!moreTime_) {
        moreTime_ = std::make_unique<MoreTimeRequester>(services_.transactions, MoreTimeRequester::MakeId{},
                                                        MoreTimeRequester::socketSend(services_.client, this));
    }
    return *moreTime_;
}

void AppModel::requestMoreTime(const std::string& source, MoreTimeDone done) {
    std::string trackingKey(UnicodeText::trimmed(deviceLockTrackingKey_.value_or(std::string())));
    if (trackingKey.empty()) trackingKey = kDefaultTrackingKey;

    if (!moreTimeRequestInFlight_) {
        requestStatusLine_.showAsking(services_.clock.now());
        publishRequestStatus();
    }
    setMoreTimeRequestInFlight(true);

    moreTime().ask(source, trackingKey, [this, done = std::move(done)](std::optional<MoreTimeAnswer> answer) {
        const auto stillAsking = [this] { return moreTime().inFlightClientRequestId().has_value(); };
        if (!answer) {
            setMoreTimeRequestInFlight(stillAsking());
            if (done) done(std::nullopt);
            return;
        }
        const auto now = services_.clock.now();
        addRecentLine("[" + shortTimeOfDay(now, services_.display) + "] You asked for " +
                      std::to_string(MoreTimeRequester::requestedMinutes) + " more minutes: " + answer->feedback.text);
        requestStatusLine_.showFeedback(answer->feedback, now);
        publishRequestStatus();

        auto finish = [this, done, stillAsking, feedback = answer->feedback] {
            setMoreTimeRequestInFlight(stillAsking());
            if (done) done(feedback);
        };
        if (answer->response) {
            applyPipeResponse(*answer->response, std::move(finish));
        } else {
            finish();
        }
    });
}

void AppModel::replyToGuidance(const contracts::CompanionGuidanceResponse& response, const std::string& via,
                               Done done) {
    guidance_.reply(response, via, [this, done = std::move(done)](std::optional<CompanionPipeResponse> answer) {
        if (answer) {
            applyPipeResponse(*answer, done);
        } else if (done) {
            done();
        }
    });
}

// --- Published values -------------------------------------------------------------------------

void AppModel::setServiceStatus(const QString& value) {
    if (assign(serviceStatus_, value)) emit serviceStatusChanged();
}
void AppModel::setServiceName(const QString& value) {
    if (assign(serviceName_, value)) emit serviceNameChanged();
}
void AppModel::setQuotas(QuotaItemList value) {
    if (assign(quotas_, std::move(value))) emit quotasChanged();
}
void AppModel::setDeviceLockCard(OptionalDeviceLockCard value) {
    if (assign(deviceLockCard_, std::move(value))) emit deviceLockCardChanged();
}
void AppModel::setLockOverlay(LockOverlayState value) {
    if (assign(lockOverlay_, std::move(value))) emit lockOverlayChanged();
}
void AppModel::setRecentNotifications(QStringList value) {
    if (assign(recentNotifications_, std::move(value))) emit recentNotificationsChanged();
}
void AppModel::setPathPermissionRequests(PathPermissionItemList value) {
    if (assign(pathPermissionRequests_, std::move(value))) emit pathPermissionRequestsChanged();
}
void AppModel::setWatchedApps(WatchedAppItemList value) {
    if (assign(watchedApps_, std::move(value))) emit watchedAppsChanged();
}
void AppModel::setLastControlResult(const QString& value) {
    if (assign(lastControlResult_, value)) emit lastControlResultChanged();
}
void AppModel::setLastPermissionRequestResult(const QString& value) {
    if (assign(lastPermissionRequestResult_, value)) emit lastPermissionRequestResultChanged();
}
void AppModel::setLastError(const QString& value) {
    if (assign(lastError_, value)) emit lastErrorChanged();
}
void AppModel::setNotificationAuthorizationMessage(const QString& value) {
    if (assign(notificationAuthorizationMessage_, value)) emit notificationAuthorizationMessageChanged();
}
void AppModel::setGuidanceMessages(GuidanceMessageList value) {
    if (assign(guidanceMessages_, std::move(value))) emit guidanceMessagesChanged();
}
void AppModel::setMoreTimeRequestInFlight(bool value) {
    if (assign(moreTimeRequestInFlight_, value)) emit moreTimeRequestInFlightChanged();
}
void AppModel::setRequestStatus(OptionalRequestStatus value) {
    if (assign(requestStatus_, std::move(value))) emit requestStatusChanged();
}

}  // namespace norvale::agent
