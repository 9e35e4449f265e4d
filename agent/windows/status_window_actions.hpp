#pragma once
// What the status window's controls do. Each control that calls the model starts one model
// operation and returns at once; the outcome reaches the window only through the model's published
// state. The ask-for-more-time control starts nothing while a request is in flight, and its button
// is shown disabled meanwhile.

#include <QMetaObject>
#include <QObject>

#include "core/display_items.hpp"
#include "norvale/contracts/companion_request_records.hpp"
#include "windows/visual_style.hpp"

class QAbstractButton;

namespace norvale::agent {

class AppModel;
class NotificationSettingsOpening;
class VisualStyleSetting;

class StatusWindowActions {
public:
    // Where the window's requests come from, as the model and the daemon record it.
    static constexpr const char* source = "status_window";

    // Every reference must outlive this object.
    StatusWindowActions(AppModel& model, VisualStyleSetting& style, NotificationSettingsOpening& notificationSettings);

    // An item of the style toggle: stores the look's text ("glass" or "regular").
    void chooseStyle(EMVisualStyle style);
    // "Turn On" on the notification banner.
    void openNotificationSettings();
    // The refresh button: one poll of its own per press.
    void refresh();
    // The ask-for-more-time button: true when a request was started, false (nothing done) while
    // one is in flight.
    bool askForMoreTime();
    bool canAskForMoreTime() const;
    // The answer buttons of a guidance card.
    void answerGuidance(const contracts::CompanionGuidanceResponse& response);
    // "Close App" of an active-app row.
    void closeApp(const WatchedAppItem& item);
    // "Ask Parent" of a permission-request row.
    void askPermission(const PathPermissionItem& item);

private:
    AppModel& model_;
    VisualStyleSetting& style_;
    NotificationSettingsOpening& notificationSettings_;
};

// Ties the ask-for-more-time button to the model: disabled and drawn at `inFlightOpacity` while a
// request is in flight, enabled at full opacity otherwise, and a click asks through `actions`.
// The opacity is applied through an opacity effect put on the button, unless the button already
// carries a graphics effect of its own (a shadow): then it paints itself at `opacity()`.
// Lives as long as the button; the model and `actions` must outlive the button.
class AskForMoreTimeBinding final : public QObject {
    Q_OBJECT

public:
    static constexpr double inFlightOpacity = 0.6;

    AskForMoreTimeBinding(QAbstractButton& button, AppModel& model, StatusWindowActions& actions);

    // The opacity the button is drawn at now.
    double opacity() const;

private:
    void update();

    QAbstractButton& button_;
    AppModel& model_;
    double opacity_ = 1.0;
};

}  // namespace norvale::agent
