#pragma once
// What the interaction tests share: a transaction log in a temporary folder read back line by line,
// a daemon exchange whose answers the test hands out, guidance banners that finish when told, and
// popups that record what they were asked to show.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QEventLoop>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/companion_socket_client.hpp"
#include "core/em_transaction_log.hpp"
#include "desktop/banner_posting.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "presentation/alert_popup_presenting.hpp"
#include "support/transaction_log_in_folder.hpp"
#include "support/recording_popups.hpp"

namespace norvale::agent::testing {


// Exchanges with a daemon that answers only when the test says so.
template <typename Request>
class HeldExchanges {
public:
    std::vector<Request> requests;

    std::function<void(Request, CompanionSocketClient::Completion)> send() {
        return [this](Request request, CompanionSocketClient::Completion done) {
            requests.push_back(std::move(request));
            pending_.push_back(std::move(done));
        };
    }

    std::size_t pending() const { return pending_.size(); }

    // Ends the oldest exchange under way with `result`.
    void answer(CompanionClientResult result) {
        auto done = std::move(pending_.front());
        pending_.pop_front();
        done(std::move(result));
    }

private:
    std::deque<CompanionSocketClient::Completion> pending_;
};

// Guidance banners ending each post with `outcome`: inside the post itself when `immediate`, else
// when the test calls finishOne().
class FakeGuidanceBanners final : public BannerPosting {
public:
    NotificationAuthorization authorizationValue = NotificationAuthorization::authorized;
    std::string styleName = "banner";
    BannerOutcome outcome = BannerOutcome::posted();
    bool immediate = true;
    std::vector<contracts::CompanionGuidanceMessage> posted;

    NotificationAuthorization authorization() const override { return authorizationValue; }
    std::string alertStyleName() const override { return styleName; }
    void post(std::string, std::string, bool, Done) override { ADD_FAILURE() << "plain banner posted"; }
    void postGuidance(const contracts::CompanionGuidanceMessage& message, Done done) override {
        posted.push_back(message);
        if (immediate) {
            done(outcome);
        } else {
            pending_.push_back(std::move(done));
        }
    }

    std::size_t pendingPosts() const { return pending_.size(); }
    void finishOne() {
        auto done = std::move(pending_.front());
        pending_.pop_front();
        done(outcome);
    }

private:
    std::deque<Done> pending_;
};

// Runs the current thread's event loop until `done` holds, for at most a few seconds of real time
// (a guard against a hang, never a measured wait).
inline bool spinUntil(const std::function<bool()>& done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!done()) loop.exec();
    return done();
}

}  // namespace norvale::agent::testing
