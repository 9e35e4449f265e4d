#include "entry/app_delegate.hpp"

#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include "core/display_brand_icon.hpp"

namespace norvale::agent {

AppDelegate::AppDelegate(AppDelegateSetup setup, EmTransactionLog& transactions, QObject* parent)
    : QObject(parent),
      setup_(std::move(setup)),
      transactions_(transactions),
      socketPath_(AppModel::defaultSocketPath(setup_.arguments, setup_.environment)),
      model_(setup_.makeModel(socketPath_)),
      overlayController_(transactions) {}

AppDelegate::~AppDelegate() {
    QObject::disconnect(overlaySubscription_);
}

void AppDelegate::applicationDidFinishLaunching() {
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(BrandIcon::appIconImage())));

    if (setup_.sessionBusReachable && setup_.sessionBusReachable()) {
        QPointer<AppDelegate> self(this);
        guidanceDelegate_ = std::make_unique<GuidanceNotificationDelegate>(
            [self](contracts::CompanionGuidanceResponse response, std::string via) {
                if (self) self->model_->replyToGuidance(response, via);
            },
            [self] {
                if (self) self->showStatusWindow(StatusWindowSource::notification);
            });
        if (setup_.installGuidance) setup_.installGuidance(*guidanceDelegate_);
    }

    model_->start();

    QObject::disconnect(overlaySubscription_);
    lastOverlay_.reset();
    overlaySubscription_ =
        connect(model_.get(), &AppModel::lockOverlayChanged, this, [this] { deliverOverlay(); });
    deliverOverlay();
}

void AppDelegate::applicationDidBecomeActive() {
    model_->refreshNotificationAuthorization();
}

void AppDelegate::deliverOverlay() {
    const LockOverlayState& state = model_->lockOverlay();
    if (lastOverlay_ == state) return;
    lastOverlay_ = state;
    if (setup_.applyOverlay) {
        setup_.applyOverlay(state);
    } else {
        overlayController_.apply(state);
    }
}

void AppDelegate::showStatusWindow(std::string_view source) {
    const bool created = !statusWindow_;
    if (created) {
        VisualStyleSetting* style = setup_.visualStyle;
        if (style == nullptr) {
            ownSettings_ = std::make_unique<QSettings>();
            ownVisualStyle_ = std::make_unique<VisualStyleSetting>(*ownSettings_);
            style = ownVisualStyle_.get();
        }
        NotificationSettingsOpening& settings =
            setup_.notificationSettings != nullptr ? *setup_.notificationSettings : ownNotificationSettings_;
        statusWindow_ = std::make_unique<StatusWindow>(
            *model_, StatusViewServices{.style = *style,
                                        .notificationSettings = settings,
                                        .clock = clock_,
                                        .localTime = localTime_,
                                        .reduceTransparency = {}});
    }
    statusWindow_->bringForward();
    transactions_.write("status_window_shown", EmTransactionLog::Kind::ui,
                        {{"source", EmValue(std::string(source))}, {"created", EmValue(created)}});
}

}  // namespace norvale::agent
