#pragma once
// Banners through the desktop's notification service (org.freedesktop.Notifications on the session
// bus), or the tray's message bubble where a desktop has a tray but no such service. A click on any
// banner of the agent (its default action) reaches the delegate: a guidance banner's as one of its
// actions, any other's as a plain click, which opens the status window.
//
// Where banners can go decides the authorization: a service that is running or can be started gives
// `authorized` in the style "banner"; a tray alone gives `authorized` too, but guidance banners need
// buttons and report `notAuthorized`; neither gives `unknown`, so the callers fall back to popups
// without asking the child to turn anything on. Without a session bus there is no desktop session to
// show banners in: `denied`, and every post gives `noAppBundle`. Nothing here ever prompts the child.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QStringList>

#include "desktop/banner_posting.hpp"
#include "desktop/tray_messages.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::agent {

class UserNotificationService final : public QObject, public BannerPosting {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds callTimeout{2000};
    // Guidance banners whose message id and replies are kept for their answers.
    static constexpr std::size_t rememberedGuidanceBanners = 20;
    // Other banners whose click is still heard: they stay in the desktop's list of notifications.
    static constexpr std::size_t rememberedPlainBanners = 100;
    static constexpr std::string_view serviceName = "org.freedesktop.Notifications";
    static constexpr std::string_view objectPath = "/org/freedesktop/Notifications";
    static constexpr std::string_view appName = "Norvale";

    // `bus` is the session bus; one that is not connected means no desktop session. `tray` may be
    // null (no tray) and must outlive the service. Every call to the bus gives up after `timeout`.
    UserNotificationService(QDBusConnection bus, TrayMessages* tray,
                            std::chrono::milliseconds timeout = callTimeout, QObject* parent = nullptr);
    ~UserNotificationService() override;

    // The delegate that hears answers to guidance banners and clicks on the others; null to stop.
    // Must outlive the service or be unset first.
    void setGuidanceDelegate(GuidanceBannerDelegate* delegate) { delegate_ = delegate; }

    // Reads where banners can go, once at start-up; `done` runs on the main thread afterwards.
    void prepare(std::function<void()> done);
    // Reads it again (before every poll) and hands the new authorization to `done`.
    void refresh(std::function<void(NotificationAuthorization)> done);

    NotificationAuthorization authorization() const override { return authorization_; }
    std::string alertStyleName() const override { return alertStyleName_; }
    bool hasSession() const { return hasSession_; }

    void post(std::string title, std::string body, bool isUrgent, Done done) override;
    void postGuidance(const contracts::CompanionGuidanceMessage& message, Done done) override;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    enum class Surface { none, tray, service };
    struct GuidanceBanner {
        std::uint32_t notificationId;
        GuidanceBannerInfo info;
    };

    // Sends `message` and hands its reply (or the error of a failure or time-out) to `done`, on this
    // object's thread, unless the service is gone by then.
    void call(QDBusMessage message, std::function<void(const QDBusMessage&)> done);
    void readSurface(std::function<void(Surface)> done);
    void record(Surface surface);
    // noAppBundle or notAuthorized when a post must not go out; none when it may.
    std::optional<BannerOutcome> refusal() const;
    void finishLater(Done done, BannerOutcome outcome);
    void notify(const QString& summary, const QString& body, const QStringList& actions, bool isUrgent,
                std::uint32_t replacesId, std::function<void(std::expected<std::uint32_t, std::string>)> done);
    void rememberGuidance(std::uint32_t notificationId, GuidanceBannerInfo info);
    // The remembered banner of `notificationId`, forgotten as it is handed out; none when it is not ours.
    std::optional<GuidanceBannerInfo> takeGuidance(std::uint32_t notificationId);

    QDBusConnection bus_;
    TrayMessages* tray_;
    std::chrono::milliseconds timeout_;
    GuidanceBannerDelegate* delegate_ = nullptr;
    bool hasSession_;
    Surface surface_ = Surface::none;
    NotificationAuthorization authorization_ = NotificationAuthorization::unknown;
    std::string alertStyleName_ = "unknown";
    std::deque<GuidanceBanner> guidanceBanners_;  // oldest first
    std::deque<std::uint32_t> plainBanners_;      // oldest first
    platform::Logger logger_;
};

}  // namespace norvale::agent
