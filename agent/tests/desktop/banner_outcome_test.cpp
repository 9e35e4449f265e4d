#include <gtest/gtest.h>

#include "desktop/banner_posting.hpp"

namespace norvale::agent {
namespace {

TEST(BannerOutcome, EqualityComparesTheFailureTextOnlyOfFailures) {
    EXPECT_EQ(BannerOutcome::addFailed("a"), BannerOutcome::addFailed("a"));
    EXPECT_NE(BannerOutcome::addFailed("a"), BannerOutcome::addFailed("b"));
    EXPECT_NE(BannerOutcome::posted(), BannerOutcome::notAuthorized());
    EXPECT_EQ(BannerOutcome::noAppBundle(), BannerOutcome::noAppBundle());
}

TEST(BannerOutcome, LogTexts) {
    EXPECT_EQ(BannerOutcome::addFailed("x").logText(), "add_failed");
    EXPECT_EQ(BannerOutcome::posted().logText(), "posted");
    EXPECT_EQ(BannerOutcome::notAuthorized().logText(), "not_authorized");
    EXPECT_EQ(BannerOutcome::noAppBundle().logText(), "no_app_bundle");
    EXPECT_EQ(notificationAuthorizationText(NotificationAuthorization::notDetermined), "not_determined");
    EXPECT_EQ(notificationAuthorizationText(NotificationAuthorization::provisional), "provisional");
}

}  // namespace
}  // namespace norvale::agent
