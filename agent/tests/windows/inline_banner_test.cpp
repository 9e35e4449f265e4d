#include "windows/inline_banner.hpp"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

TEST(InlineBanner, AButtonOnlyWithBothATitleAndAnAction) {
    testing::qtApplication();
    struct Case {
        const char* name;
        std::optional<QString> title;
        bool withAction;
        bool button;
    };
    const std::vector<Case> cases = {
        {"title and action", QStringLiteral("Turn On"), true, true},
        {"title without action", QStringLiteral("Turn On"), false, false},
        {"action without title", std::nullopt, true, false},
        {"neither", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int pressed = 0;
        InlineBannerContent content{
            .systemImage = QStringLiteral("bell.badge.fill"),
            .text = QStringLiteral("Notifications are off."),
            .tint = BrandTheme::amber(),
            .actionTitle = c.title,
            .action = c.withAction ? std::function<void()>([&] { ++pressed; }) : std::function<void()>(),
        };
        EXPECT_EQ(content.hasButton(), c.button);
        const InlineBanner banner(content, EMVisualStyle::glass);
        EXPECT_EQ(banner.findChildren<QPushButton*>().size(), c.button ? 1 : 0);
        ASSERT_EQ(banner.button() != nullptr, c.button);
        if (c.button) {
            EXPECT_EQ(banner.button()->text(), "Turn On");
            banner.button()->click();
            EXPECT_EQ(pressed, 1);
        }
    }
}

TEST(InlineBanner, LongTextWrapsOverAsManyLinesAsItNeeds) {
    testing::qtApplication();
    const QString longText = QStringLiteral("The agent could not reach the Norvale service on this computer. ").repeated(6);
    InlineBanner banner({.systemImage = QStringLiteral("exclamationmark.triangle.fill"),
                         .text = longText,
                         .tint = BrandTheme::red()},
                        EMVisualStyle::regular);
    QLabel* message = banner.messageLabel();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), longText);
    EXPECT_TRUE(message->wordWrap());

    banner.resize(320, banner.heightForWidth(320));
    banner.show();
    const int lineHeight = message->fontMetrics().lineSpacing();
    // The whole text fits in the narrow banner: it grew lines rather than being cut.
    EXPECT_GE(message->height(), 4 * lineHeight);
    EXPECT_GE(message->heightForWidth(message->width()), message->fontMetrics()
                                                             .boundingRect(QRect(0, 0, message->width(), 100000),
                                                                           Qt::TextWordWrap, longText)
                                                             .height());
    EXPECT_LE(banner.width(), 320);
}

TEST(InlineBanner, StatusBannersNotificationsFirstThenTheError) {
    testing::qtApplication();
    int turnedOn = 0;
    const auto both = statusBanners(QStringLiteral("Turn on notifications so you get a heads-up before your time runs out!"),
                                    QStringLiteral("Connection refused."), [&] { ++turnedOn; });
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].systemImage, "bell.badge.fill");
    EXPECT_EQ(both[0].tint, BrandTheme::amber());
    EXPECT_EQ(both[0].actionTitle, QStringLiteral("Turn On"));
    ASSERT_TRUE(both[0].hasButton());
    both[0].action();
    EXPECT_EQ(turnedOn, 1);
    EXPECT_EQ(both[1].systemImage, "exclamationmark.triangle.fill");
    EXPECT_EQ(both[1].text, "Connection refused.");
    EXPECT_EQ(both[1].tint, BrandTheme::red());
    EXPECT_FALSE(both[1].hasButton());

    EXPECT_TRUE(statusBanners({}, {}, [] {}).empty());
    const auto errorOnly = statusBanners({}, QStringLiteral("Oops."), [] {});
    ASSERT_EQ(errorOnly.size(), 1u);
    EXPECT_EQ(errorOnly[0].text, "Oops.");
    const auto notificationsOnly = statusBanners(QStringLiteral("Off."), {}, [] {});
    ASSERT_EQ(notificationsOnly.size(), 1u);
    EXPECT_EQ(notificationsOnly[0].systemImage, "bell.badge.fill");
}

}  // namespace
}  // namespace norvale::agent
