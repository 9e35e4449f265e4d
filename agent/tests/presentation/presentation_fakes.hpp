#pragma once
// What the presentation tests share: a transaction log in a temporary folder whose lines can be read
// back, banners and popups that answer as a test tells them, and screens that can be taken away.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/em_transaction_log.hpp"
#include "desktop/banner_posting.hpp"
#include "norvale/platform/testing/fake_time.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "presentation/alert_popup_presenting.hpp"
#include "presentation/screen_source.hpp"
#include "support/transaction_log_in_folder.hpp"
#include "support/recording_popups.hpp"

namespace norvale::agent::testing {


// Banners that end every post with the outcome the test sets, once the test lets them finish.
class FakeBanners final : public BannerPosting {
public:
    struct Post {
        std::string title;
        std::string body;
        bool isUrgent = false;
    };

    NotificationAuthorization authorizationValue = NotificationAuthorization::authorized;
    std::string styleName = "banner";
    BannerOutcome outcome = BannerOutcome::posted();
    std::vector<Post> posts;

    NotificationAuthorization authorization() const override { return authorizationValue; }
    std::string alertStyleName() const override { return styleName; }

    void post(std::string title, std::string body, bool isUrgent, Done done) override {
        posts.push_back({std::move(title), std::move(body), isUrgent});
        pending_.push_back(std::move(done));
    }
    void postGuidance(const contracts::CompanionGuidanceMessage&, Done done) override {
        pending_.push_back(std::move(done));
    }

    // Ends every post still under way with `outcome`, as the desktop's answers would.
    void finishPosts() {
        auto pending = std::exchange(pending_, {});
        for (auto& done : pending) done(outcome);
    }
    std::size_t pendingPosts() const { return pending_.size(); }

private:
    std::vector<Done> pending_;
};

// Screens as the test lays them out; none at all when both are left empty.
class FakeScreens final : public ScreenSource {
public:
    std::optional<ScreenArea> primary;
    std::vector<ScreenArea> all;

    std::optional<ScreenArea> primaryScreen() const override { return primary; }
    std::vector<ScreenArea> allScreens() const override { return all; }
};

}  // namespace norvale::agent::testing
