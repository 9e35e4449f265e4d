#include "windows/friendly_empty_state.hpp"

#include <QLabel>

#include <gtest/gtest.h>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

TEST(FriendlyEmptyState, TheThreeCardsTextsAsWritten) {
    testing::qtApplication();
    struct Case {
        StatusCard card;
        std::string emoji;
        std::string title;
        std::string subtitle;
    };
    const std::vector<Case> cases = {
        {StatusCard::activeApps, "\xF0\x9F\x8E\xAE", "No tracked apps open right now",
         "Open a game or app and it will show up here."},
        {StatusCard::appTimers, "\xF0\x9F\x8C\x88", "No app timers set for today!", "Enjoy your free play time."},
        {StatusCard::recentUpdates, "\xE2\x9C\xA8", "All quiet today!",
         "Time warnings and updates from your parent will appear here."},
    };
    for (const Case& c : cases) {
        const auto content = emptyStateFor(c.card);
        ASSERT_TRUE(content.has_value()) << c.title;
        EXPECT_EQ(content->emoji.toStdString(), c.emoji);
        EXPECT_EQ(content->title.toStdString(), c.title);
        EXPECT_EQ(content->subtitle.toStdString(), c.subtitle);
        // The view shows them as given.
        const FriendlyEmptyState view(*content);
        EXPECT_EQ(view.emojiLabel()->text().toStdString(), c.emoji);
        EXPECT_EQ(view.titleLabel()->text().toStdString(), c.title);
        EXPECT_EQ(view.subtitleLabel()->text().toStdString(), c.subtitle);
    }
}

TEST(FriendlyEmptyState, PermissionRequestsCardIsLeftOutWhileThereAreNone) {
    EXPECT_FALSE(emptyStateFor(StatusCard::permissionRequests).has_value());
    struct Case {
        StatusCard card;
        std::size_t entries;
        bool shown;
    };
    for (const Case& c : {Case{StatusCard::permissionRequests, 0, false}, Case{StatusCard::permissionRequests, 1, true},
                          Case{StatusCard::activeApps, 0, true}, Case{StatusCard::appTimers, 0, true},
                          Case{StatusCard::recentUpdates, 0, true}, Case{StatusCard::recentUpdates, 3, true}}) {
        EXPECT_EQ(statusCardShown(c.card, c.entries), c.shown)
            << static_cast<int>(c.card) << " with " << c.entries << " entries";
    }
}

TEST(FriendlyEmptyState, CardBodySwitchesBetweenItsListAndItsEmptyState) {
    testing::qtApplication();
    auto* list = new QLabel(QStringLiteral("rows"));
    EmptyStateSwitch body(*emptyStateFor(StatusCard::activeApps), list);
    body.show();
    EXPECT_TRUE(body.showsEmptyState());
    EXPECT_TRUE(body.emptyState()->isVisible());
    EXPECT_FALSE(list->isVisible());

    body.setEntryCount(1);  // an entry arrives
    EXPECT_FALSE(body.showsEmptyState());
    EXPECT_TRUE(list->isVisible());
    EXPECT_FALSE(body.emptyState()->isVisible());

    body.setEntryCount(0);  // and goes again
    EXPECT_TRUE(body.showsEmptyState());
    EXPECT_TRUE(body.emptyState()->isVisible());
    EXPECT_FALSE(list->isVisible());
}

}  // namespace
}  // namespace norvale::agent
