#include "desktop/user_notification_service.hpp"

#include <algorithm>

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QVariantMap>

#include "core/qt_text.hpp"

namespace norvale::agent {
namespace {

constexpr auto busService = "org.freedesktop.DBus";
constexpr auto busPath = "/org/freedesktop/DBus";
constexpr auto busInterface = "org.freedesktop.DBus";
constexpr auto notificationsInterface = "org.freedesktop.Notifications";
// NotificationClosed's reason when the user closed the banner.
constexpr uint closedByUser = 2;
// The label of the action a click on the banner itself stands for.
constexpr auto defaultActionLabel = "Open";

std::string errorText(const QDBusMessage& reply) {
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return text.toStdString();
}

}  // namespace

UserNotificationService::UserNotificationService(QDBusConnection bus, TrayMessages* tray,
                                                 std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      tray_(tray),
      timeout_(timeout),
      hasSession_(bus_.isConnected()),
      logger_("com.norvale.vantor.em", "notifications") {
    if (!hasSession_) return;
    // Only the owner of the service name can reach these slots: the bus filters on the sender.
    bus_.connect(qtText(serviceName), qtText(objectPath), notificationsInterface, "ActionInvoked", this,
                 SLOT(onActionInvoked(uint, QString)));
    bus_.connect(qtText(serviceName), qtText(objectPath), notificationsInterface, "NotificationClosed", this,
                 SLOT(onNotificationClosed(uint, uint)));
}

UserNotificationService::~UserNotificationService() {
    if (!hasSession_) return;
    bus_.disconnect(qtText(serviceName), qtText(objectPath), notificationsInterface, "ActionInvoked", this,
                    SLOT(onActionInvoked(uint, QString)));
    bus_.disconnect(qtText(serviceName), qtText(objectPath), notificationsInterface, "NotificationClosed", this,
                    SLOT(onNotificationClosed(uint, uint)));
}

void UserNotificationService::prepare(std::function<void()> done) {
    if (!hasSession_) {
        logger_.notice("Running outside app bundle; notifications unavailable.");
        authorization_ = NotificationAuthorization::denied;
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
        return;
    }
    readSurface([this, done = std::move(done)](Surface surface) {
        record(surface);
        logger_.info("authorization=" + std::string(notificationAuthorizationText(authorization_)) + " (no prompt)");
        done();
    });
}

void UserNotificationService::refresh(std::function<void(NotificationAuthorization)> done) {
    if (!hasSession_) {
        authorization_ = NotificationAuthorization::denied;
        QMetaObject::invokeMethod(this, [done = std::move(done)] { done(NotificationAuthorization::denied); },
                                  Qt::QueuedConnection);
        return;
    }
    readSurface([this, done = std::move(done)](Surface surface) {
        const auto old = authorization_;
        record(surface);
        if (old != authorization_) {
            logger_.info("authorization changed " + std::string(notificationAuthorizationText(old)) + " -> " +
                         std::string(notificationAuthorizationText(authorization_)));
        }
        done(authorization_);
    });
}

void UserNotificationService::call(QDBusMessage message, std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message, static_cast<int>(timeout_.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->reply());
    });
}

void UserNotificationService::readSurface(std::function<void(Surface)> done) {
    auto owned = QDBusMessage::createMethodCall(busService, busPath, busInterface, "NameHasOwner");
    owned << qtText(serviceName);
    call(owned, [this, done = std::move(done)](const QDBusMessage& reply) mutable {
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool()) {
            done(Surface::service);
            return;
        }
        auto activatable = QDBusMessage::createMethodCall(busService, busPath, busInterface, "ListActivatableNames");
        call(activatable, [this, done = std::move(done)](const QDBusMessage& reply) {
            if (reply.type() == QDBusMessage::ReplyMessage &&
                reply.arguments().value(0).toStringList().contains(qtText(serviceName))) {
                done(Surface::service);
            } else if (tray_ != nullptr && tray_->canShowMessages()) {
                done(Surface::tray);
            } else {
                done(Surface::none);
            }
        });
    });
}

void UserNotificationService::record(Surface surface) {
    surface_ = surface;
    if (surface == Surface::none) {
        authorization_ = NotificationAuthorization::unknown;
        alertStyleName_ = "unknown";
    } else {
        authorization_ = NotificationAuthorization::authorized;
        alertStyleName_ = "banner";
    }
}

void UserNotificationService::finishLater(Done done, BannerOutcome outcome) {
    QMetaObject::invokeMethod(
        this, [done = std::move(done), outcome = std::move(outcome)] { done(outcome); }, Qt::QueuedConnection);
}

std::optional<BannerOutcome> UserNotificationService::refusal() const {
    if (!hasSession_) return BannerOutcome::noAppBundle();
    if (authorization_ != NotificationAuthorization::authorized &&
        authorization_ != NotificationAuthorization::provisional) {
        return BannerOutcome::notAuthorized();
    }
    return std::nullopt;
}

void UserNotificationService::post(std::string title, std::string body, bool isUrgent, Done done) {
    if (auto refused = refusal()) return finishLater(std::move(done), *refused);
    if (surface_ == Surface::tray) {
        if (tray_ == nullptr || !tray_->canShowMessages()) {
            const std::string failure = "The tray is gone.";
            logger_.error("add(notification) failed: " + failure);
            return finishLater(std::move(done), BannerOutcome::addFailed(failure));
        }
        tray_->showMessage(title, body, isUrgent);
        return finishLater(std::move(done), BannerOutcome::posted());
    }
    // A click on the banner opens the status window, where the child acts on what it says.
    const QStringList actions{qtText(GuidanceBannerIds::defaultAction), defaultActionLabel};
    notify(QString::fromStdString(title), QString::fromStdString(body), actions, isUrgent, 0,
           [this, done = std::move(done)](std::expected<std::uint32_t, std::string> id) {
               if (!id) {
                   logger_.error("add(notification) failed: " + id.error());
                   done(BannerOutcome::addFailed(id.error()));
                   return;
               }
               plainBanners_.push_back(*id);
               while (plainBanners_.size() > rememberedPlainBanners) plainBanners_.pop_front();
               done(BannerOutcome::posted());
           });
}

void UserNotificationService::postGuidance(const contracts::CompanionGuidanceMessage& message, Done done) {
    if (auto refused = refusal()) return finishLater(std::move(done), *refused);
    // The tray's bubble has no buttons to answer with.
    if (surface_ != Surface::service) return finishLater(std::move(done), BannerOutcome::notAuthorized());

    QStringList actions;
    for (std::size_t i = 0; i < message.suggestedActions.size(); ++i) {
        actions << qtText(GuidanceBannerIds::replyActionPrefix) + QString::number(i)
                << QString::fromStdString(message.suggestedActions[i]);
    }
    actions << qtText(GuidanceBannerIds::defaultAction) << defaultActionLabel;

    std::uint32_t replacesId = 0;
    for (const auto& banner : guidanceBanners_) {
        if (banner.info.messageId == message.messageId) replacesId = banner.notificationId;
    }
    GuidanceBannerInfo info{message.messageId, message.suggestedActions};
    notify(QString::fromStdString(message.title), QString::fromStdString(message.body), actions, message.urgent,
           replacesId,
           [this, info = std::move(info),
            done = std::move(done)](const std::expected<std::uint32_t, std::string>& id) mutable {
               if (!id) {
                   logger_.error("add(guidance) failed: " + id.error());
                   done(BannerOutcome::addFailed(id.error()));
                   return;
               }
               rememberGuidance(*id, std::move(info));
               done(BannerOutcome::posted());
           });
}

void UserNotificationService::notify(const QString& summary, const QString& body, const QStringList& actions,
                                     bool isUrgent, std::uint32_t replacesId,
                                     std::function<void(std::expected<std::uint32_t, std::string>)> done) {
    QVariantMap hints;
    if (!isUrgent) hints.insert("suppress-sound", true);
    auto message = QDBusMessage::createMethodCall(qtText(serviceName), qtText(objectPath), notificationsInterface, "Notify");
    message << qtText(appName) << QVariant::fromValue<uint>(replacesId) << QString() << summary << body << actions
            << hints << QVariant::fromValue<int>(-1);
    call(message, [done = std::move(done)](const QDBusMessage& reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            done(std::unexpected(errorText(reply)));
            return;
        }
        done(reply.arguments().value(0).toUInt());
    });
}

void UserNotificationService::rememberGuidance(std::uint32_t notificationId, GuidanceBannerInfo info) {
    std::erase_if(guidanceBanners_, [&](const GuidanceBanner& banner) {
        return banner.notificationId == notificationId || banner.info.messageId == info.messageId;
    });
    guidanceBanners_.push_back({notificationId, std::move(info)});
    while (guidanceBanners_.size() > rememberedGuidanceBanners) guidanceBanners_.pop_front();
}

std::optional<GuidanceBannerInfo> UserNotificationService::takeGuidance(std::uint32_t notificationId) {
    const auto found = std::find_if(guidanceBanners_.begin(), guidanceBanners_.end(),
                                    [&](const GuidanceBanner& banner) { return banner.notificationId == notificationId; });
    if (found == guidanceBanners_.end()) return std::nullopt;
    auto info = std::move(found->info);
    guidanceBanners_.erase(found);
    return info;
}

void UserNotificationService::onActionInvoked(uint id, const QString& actionKey) {
    // A banner answers once: servers may close it after the action, which must not read as a dismissal.
    if (auto info = takeGuidance(id)) {
        if (delegate_ != nullptr) delegate_->bannerAction(actionKey.toStdString(), *info);
        return;
    }
    // The ids are the server's, shared by every program: only a click on one of ours counts.
    const bool ours = std::ranges::find(plainBanners_, id) != plainBanners_.end();
    if (ours && actionKey == qtText(GuidanceBannerIds::defaultAction) && delegate_ != nullptr) {
        delegate_->plainBannerClicked();
    }
}

void UserNotificationService::onNotificationClosed(uint id, uint reason) {
    if (reason != closedByUser) return;
    auto info = takeGuidance(id);
    if (info && delegate_ != nullptr) delegate_->bannerAction(GuidanceBannerIds::dismissAction, *info);
}

}  // namespace norvale::agent
