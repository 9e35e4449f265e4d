#pragma once
// The banner service as the model sees it: the banners themselves, plus reading once at start-up and
// again before every poll where banners can go, and whether the agent runs inside a desktop session
// at all (a reachable session bus), which decides whether asking the child to turn notifications on
// makes sense.

#include <functional>

#include "desktop/banner_posting.hpp"
#include "desktop/user_notification_service.hpp"

namespace norvale::agent {

// Main thread only, like the banners.
class NotificationServicing : public BannerPosting {
public:
    // Reads where banners can go; `done` runs on the main thread afterwards, never inside the call.
    virtual void prepare(std::function<void()> done) = 0;
    // Reads it again and hands the new authorization to `done`, on the main thread, never inside
    // the call.
    virtual void refresh(std::function<void(NotificationAuthorization)> done) = 0;
    // True when the agent runs inside a desktop session whose banners it could ever show.
    virtual bool hasAppBundle() const = 0;
};

// The desktop's notification service behind the model's interface.
class UserNotificationServiceAdapter final : public NotificationServicing {
public:
    // `service` must outlive the adapter.
    explicit UserNotificationServiceAdapter(UserNotificationService& service) : service_(service) {}

    void prepare(std::function<void()> done) override { service_.prepare(std::move(done)); }
    void refresh(std::function<void(NotificationAuthorization)> done) override { service_.refresh(std::move(done)); }
    bool hasAppBundle() const override { return service_.hasSession(); }

    NotificationAuthorization authorization() const override { return service_.authorization(); }
    std::string alertStyleName() const override { return service_.alertStyleName(); }
    void post(std::string title, std::string body, bool isUrgent, Done done) override {
        service_.post(std::move(title), std::move(body), isUrgent, std::move(done));
    }
    void postGuidance(const contracts::CompanionGuidanceMessage& message, Done done) override {
        service_.postGuidance(message, std::move(done));
    }

private:
    UserNotificationService& service_;
};

}  // namespace norvale::agent
