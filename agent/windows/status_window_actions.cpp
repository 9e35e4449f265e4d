#include "windows/status_window_actions.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>

#include "core/qt_text.hpp"
#include "model/app_model.hpp"
#include "windows/notification_settings.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {

StatusWindowActions::StatusWindowActions(AppModel& model, VisualStyleSetting& style,
                                         NotificationSettingsOpening& notificationSettings)
    : model_(model), style_(style), notificationSettings_(notificationSettings) {}

void StatusWindowActions::chooseStyle(EMVisualStyle style) {
    style_.setStoredStyleRaw(qtText(VisualStyle::text(style)));
}

void StatusWindowActions::openNotificationSettings() { notificationSettings_.openNotificationSettings(); }

void StatusWindowActions::refresh() { model_.refreshOnce(); }

bool StatusWindowActions::askForMoreTime() {
    // The button is disabled meanwhile; this keeps a click that still arrives from asking twice.
    if (!canAskForMoreTime()) return false;
    model_.requestMoreTime(source);
    return true;
}

bool StatusWindowActions::canAskForMoreTime() const { return !model_.moreTimeRequestInFlight(); }

void StatusWindowActions::answerGuidance(const contracts::CompanionGuidanceResponse& response) {
    model_.replyToGuidance(response, source);
}

void StatusWindowActions::closeApp(const WatchedAppItem& item) { model_.killApp(item); }

void StatusWindowActions::askPermission(const PathPermissionItem& item) { model_.requestPermission(item); }

AskForMoreTimeBinding::AskForMoreTimeBinding(QAbstractButton& button, AppModel& model, StatusWindowActions& actions)
    : QObject(&button), button_(button), model_(model) {
    if (button_.graphicsEffect() == nullptr) button_.setGraphicsEffect(new QGraphicsOpacityEffect(&button_));
    connect(&button_, &QAbstractButton::clicked, this, [&actions] { actions.askForMoreTime(); });
    connect(&model_, &AppModel::moreTimeRequestInFlightChanged, this, [this] { update(); });
    update();
}

double AskForMoreTimeBinding::opacity() const { return opacity_; }

void AskForMoreTimeBinding::update() {
    const bool inFlight = model_.moreTimeRequestInFlight();
    opacity_ = inFlight ? inFlightOpacity : 1.0;
    button_.setEnabled(!inFlight);
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button_.graphicsEffect())) effect->setOpacity(opacity_);
    button_.update();
}

}  // namespace norvale::agent
