#pragma once
// The agent's one model: what the menu and the status window show, kept up to date by polling the
// daemon (once at start, again 5 s after each poll has been applied, and at once on every wake),
// and the child's actions: end a watched app, ask permission for a blocked program, ask for more
// time, answer a parent's guidance message.
//
// Every daemon answer, whichever exchange it came from, is applied in one fixed order: status,
// quotas, the device lock (its alert and session lock awaited), the lock card and overlay, watched
// apps, blocked programs, each notice in turn (its alert awaited before the next), parent guidance
// (awaited), and last the control result. Polls are not serialised: answers that overlap are each
// applied as they arrive, and each property keeps the value written last.
//
// Main thread only. Every published value has a property and a change signal, emitted only when
// the value changes.

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/display_items.hpp"
#include "core/qt_text.hpp"
#include "interaction/more_time_requester.hpp"
#include "interaction/parent_guidance_coordinator.hpp"
#include "interaction/request_status_line.hpp"
#include "model/app_model_services.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "presentation/alert_popup_controller.hpp"
#include "presentation/alert_presenter.hpp"
#include "presentation/device_lock_controller.hpp"
#include "presentation/lock_overlay_state.hpp"

namespace norvale::agent {

class SessionLockEdgeReporter;
class WakeDoorbell;

using QuotaItemList = std::vector<QuotaItem>;
using WatchedAppItemList = std::vector<WatchedAppItem>;
using PathPermissionItemList = std::vector<PathPermissionItem>;
using GuidanceMessageList = std::vector<contracts::CompanionGuidanceMessage>;
using OptionalDeviceLockCard = std::optional<DeviceLockCardState>;
using OptionalRequestStatus = std::optional<RequestStatus>;

class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serviceStatus READ serviceStatus NOTIFY serviceStatusChanged)
    Q_PROPERTY(QString serviceName READ serviceName NOTIFY serviceNameChanged)
    Q_PROPERTY(norvale::agent::QuotaItemList quotas READ quotas NOTIFY quotasChanged)
    Q_PROPERTY(norvale::agent::OptionalDeviceLockCard deviceLockCard READ deviceLockCard NOTIFY deviceLockCardChanged)
    Q_PROPERTY(norvale::agent::LockOverlayState lockOverlay READ lockOverlay NOTIFY lockOverlayChanged)
    Q_PROPERTY(QStringList recentNotifications READ recentNotifications NOTIFY recentNotificationsChanged)
    Q_PROPERTY(norvale::agent::PathPermissionItemList pathPermissionRequests READ pathPermissionRequests NOTIFY
                   pathPermissionRequestsChanged)
    Q_PROPERTY(norvale::agent::WatchedAppItemList watchedApps READ watchedApps NOTIFY watchedAppsChanged)
    Q_PROPERTY(QString lastControlResult READ lastControlResult NOTIFY lastControlResultChanged)
    Q_PROPERTY(QString lastPermissionRequestResult READ lastPermissionRequestResult NOTIFY
                   lastPermissionRequestResultChanged)
    Q_PROPERTY(QString lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(QString notificationAuthorizationMessage READ notificationAuthorizationMessage NOTIFY
                   notificationAuthorizationMessageChanged)
    Q_PROPERTY(norvale::agent::GuidanceMessageList guidanceMessages READ guidanceMessages NOTIFY guidanceMessagesChanged)
    Q_PROPERTY(bool moreTimeRequestInFlight READ moreTimeRequestInFlight NOTIFY moreTimeRequestInFlightChanged)
    Q_PROPERTY(norvale::agent::OptionalRequestStatus requestStatus READ requestStatus NOTIFY requestStatusChanged)

public:
    static constexpr std::chrono::milliseconds pollInterval{5000};
    static constexpr std::size_t recentLineLimit = 20;
    static constexpr std::string_view startingStatus = "Starting…";
    static constexpr std::string_view unavailableStatus = "Unavailable";
    static constexpr std::string_view errorStatus = "Error";
    static constexpr std::string_view turnOnNotificationsMessage =
        "Turn on notifications so you get a heads-up before your time runs out!";

    using Done = std::function<void()>;
    using MoreTimeDone = std::function<void(std::optional<MoreTimeFeedback>)>;

    // Builds the state; starts nothing.
    explicit AppModel(AppModelServices services, QObject* parent = nullptr);
    ~AppModel() override;

    // The companion socket path: the argument after the first "--socket" when one follows it, else
    // NORVALE_VANTOR_SOCKET as it is (even empty), else the default path.
    static std::string defaultSocketPath(const std::vector<std::string>& arguments,
                                         const std::map<std::string, std::string>& environment);

    // Starts the agent's activity once: the start record, the banner service's first reading, the
    // poll loop, the wake doorbell and the lock-edge reporter. A second call does nothing.
    void start();

    // One poll and its application. `done` (may be empty) runs once the answer has been applied
    // or the failure recorded.
    void refreshOnce(Done done = {});
    // Reads the notification permission again and sets the message that asks to turn it on.
    void refreshNotificationAuthorization(Done done = {});
    // Applies one daemon answer in the fixed order; `done` runs once every step has ended.
    void applyPipeResponse(const contracts::CompanionPipeResponse& response, Done done = {});

    // The child's actions. A kill or a permission request while either is outstanding is dropped.
    void killApp(const WatchedAppItem& item, Done done = {});
    void requestPermission(const PathPermissionItem& item, Done done = {});
    // `source` names where the child asked ("status_window"); `done` gets none when the ask was
    // declined because another is under way.
    void requestMoreTime(const std::string& source, MoreTimeDone done = {});
    // `via` is "status_window", "banner_action" or "banner_dismiss".
    void replyToGuidance(const contracts::CompanionGuidanceResponse& response, const std::string& via,
                         Done done = {});

    // Published values.
    const QString& serviceStatus() const { return serviceStatus_; }
    const QString& serviceName() const { return serviceName_; }
    const QuotaItemList& quotas() const { return quotas_; }
    const OptionalDeviceLockCard& deviceLockCard() const { return deviceLockCard_; }
    const LockOverlayState& lockOverlay() const { return lockOverlay_; }
    const QStringList& recentNotifications() const { return recentNotifications_; }
    const PathPermissionItemList& pathPermissionRequests() const { return pathPermissionRequests_; }
    const WatchedAppItemList& watchedApps() const { return watchedApps_; }
    const QString& lastControlResult() const { return lastControlResult_; }
    const QString& lastPermissionRequestResult() const { return lastPermissionRequestResult_; }
    const QString& lastError() const { return lastError_; }
    const QString& notificationAuthorizationMessage() const { return notificationAuthorizationMessage_; }
    const GuidanceMessageList& guidanceMessages() const { return guidanceMessages_; }
    bool moreTimeRequestInFlight() const { return moreTimeRequestInFlight_; }
    const OptionalRequestStatus& requestStatus() const { return requestStatus_; }

    // Private state, readable for the views' helpers and tests.
    bool started() const { return started_; }
    bool controlInFlight() const { return controlInFlight_; }
    // True while the wake doorbell is watching.
    bool wakeRegistered() const;
    const std::optional<std::string>& deviceLockTrackingKey() const { return deviceLockTrackingKey_; }
    const std::string& socketPath() const { return services_.client.socketPath(); }

    // The collaborators the model owns.
    NotificationServicing& notifications() { return services_.notifications; }
    ParentGuidanceCoordinator& guidance() { return guidance_; }
    DeviceLockController& deviceLock() { return deviceLock_; }
    RequestStatusLine& requestStatusLine() { return requestStatusLine_; }
    // Made by start(); null before.
    SessionLockEdgeReporter* lockEdges() const { return lockEdges_.get(); }

signals:
    void serviceStatusChanged();
    void serviceNameChanged();
    void quotasChanged();
    void deviceLockCardChanged();
    void lockOverlayChanged();
    void recentNotificationsChanged();
    void pathPermissionRequestsChanged();
    void watchedAppsChanged();
    void lastControlResultChanged();
    void lastPermissionRequestResultChanged();
    void lastErrorChanged();
    void notificationAuthorizationMessageChanged();
    void guidanceMessagesChanged();
    void moreTimeRequestInFlightChanged();
    void requestStatusChanged();

private:
    struct Application;
    struct ProbeReadings {
        std::optional<std::int64_t> foregroundProcessId;
        std::optional<double> idleSeconds;
    };

    void runPollLoop();
    void registerWakeDoorbell();
    void poll(Done done);
    void pollAnswered(const CompanionClientResult& result, const Done& done);

    void applyLockStep(const std::shared_ptr<Application>& run);
    void applyNotices(const std::shared_ptr<Application>& run);
    void applyGuidanceStep(const std::shared_ptr<Application>& run);
    void finishApplication(const std::shared_ptr<Application>& run);

    void addRecentLine(const std::string& line);
    void updateWatchedApps(const std::vector<contracts::CompanionWatchedApp>& apps);
    void updatePathPermissionRequests(const std::vector<contracts::CompanionPathPermissionRequest>& requests);
    void publishRequestStatus();
    MoreTimeRequester& moreTime();

    // Setters that signal only a change.
    void setServiceStatus(const QString& value);
    void setServiceName(const QString& value);
    void setQuotas(QuotaItemList value);
    void setDeviceLockCard(OptionalDeviceLockCard value);
    void setLockOverlay(LockOverlayState value);
    void setRecentNotifications(QStringList value);
    void setPathPermissionRequests(PathPermissionItemList value);
    void setWatchedApps(WatchedAppItemList value);
    void setLastControlResult(const QString& value);
    void setLastPermissionRequestResult(const QString& value);
    void setLastError(const QString& value);
    void setNotificationAuthorizationMessage(const QString& value);
    void setGuidanceMessages(GuidanceMessageList value);
    void setMoreTimeRequestInFlight(bool value);
    void setRequestStatus(OptionalRequestStatus value);

    // Declared first so that it goes last: it may own what the services refer to.
    std::shared_ptr<void> resources_;
    AppModelServices services_;

    QString serviceStatus_ = qtText(startingStatus);
    QString serviceName_;
    QuotaItemList quotas_;
    OptionalDeviceLockCard deviceLockCard_;
    LockOverlayState lockOverlay_;
    QStringList recentNotifications_;
    PathPermissionItemList pathPermissionRequests_;
    WatchedAppItemList watchedApps_;
    QString lastControlResult_ = QStringLiteral("No control command sent yet.");
    QString lastPermissionRequestResult_ = QStringLiteral("No permission request sent yet.");
    QString lastError_;
    QString notificationAuthorizationMessage_;
    GuidanceMessageList guidanceMessages_;
    bool moreTimeRequestInFlight_ = false;
    OptionalRequestStatus requestStatus_;

    std::unique_ptr<AlertPopupController> ownPopups_;
    AlertPopupPresenting& popups_;
    AlertPresenter presenter_;
    DeviceLockController deviceLock_;
    ParentGuidanceCoordinator guidance_;
    RequestStatusLine requestStatusLine_;
    std::unique_ptr<MoreTimeRequester> moreTime_;
    std::unique_ptr<SessionLockEdgeReporter> lockEdges_;
    std::unique_ptr<WakeDoorbell> doorbell_;

    bool started_ = false;
    bool controlInFlight_ = false;
    std::optional<std::string> deviceLockTrackingKey_;
};

}  // namespace norvale::agent

Q_DECLARE_METATYPE(norvale::agent::QuotaItemList)
Q_DECLARE_METATYPE(norvale::agent::OptionalDeviceLockCard)
Q_DECLARE_METATYPE(norvale::agent::LockOverlayState)
Q_DECLARE_METATYPE(norvale::agent::PathPermissionItemList)
Q_DECLARE_METATYPE(norvale::agent::WatchedAppItemList)
Q_DECLARE_METATYPE(norvale::agent::GuidanceMessageList)
Q_DECLARE_METATYPE(norvale::agent::OptionalRequestStatus)
