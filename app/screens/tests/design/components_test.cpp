// Pixel checks of the design components, on offscreen grabs, in both colour sets. Each component is
// shown inside a setup page so that colours with an opacity are seen over the page as a person
// would see them.

#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/step_heading.hpp"
#include "design/step_progress_bar.hpp"
#include "design/symbols.hpp"
#include "support/grab.hpp"

#include <QEnterEvent>
#include <QScrollArea>
#include <gtest/gtest.h>

namespace norvale::app {
namespace {

using testing::grabWidget;
using testing::over;

constexpr ColorScheme kBothSchemes[] = {ColorScheme::light, ColorScheme::dark};

const char* schemeName(ColorScheme scheme) { return scheme == ColorScheme::dark ? "dark" : "light"; }

// A setup page holding `component` in its column, grabbed at 760 by 520.
struct Page {
    QApplication& application = testing::qtApplication();  // before the first widget
    SetupShell shell;
    QImage image;

    QImage grab() {
        image = grabWidget(shell, 760, 520);
        return image;
    }
    // The pixel at `local` of `widget`, as the page shows it.
    QColor at(const QWidget* widget, QPointF local) const {
        const QPoint point = widget->mapTo(&shell, local.toPoint());
        return image.pixelColor(point);
    }
};

void hover(QWidget& widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(&widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&widget, &leave);
    }
}

#define EXPECT_COLOR(actual, expected)                                                                          \
    EXPECT_TRUE(testing::near((actual), (expected))) << "shown " << testing::hex(actual) << ", expected " \
                                                            << testing::hex(expected)

TEST(SetupShellLook, PageFooterAndRuleTakeTheirRolesInBothSets) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        Page page;
        page.shell.footer()->addWidget(new VantorButton(QStringLiteral("Next"), VantorPrimaryButtonStyle{}));
        page.grab();
        const QWidget* footer = page.shell.footerBar();
        const QWidget* rule = page.shell.findChild<QWidget*>(QStringLiteral("SetupShellRule"));
        ASSERT_NE(rule, nullptr);
        EXPECT_COLOR(page.image.pixelColor(5, 5), palette.page);
        EXPECT_COLOR(page.image.pixelColor(380, 200), palette.page);  // inside the scroll area
        EXPECT_COLOR(page.at(footer, {3, 3}), palette.footer);
        EXPECT_COLOR(page.at(rule, {300, 0}), palette.line);
        EXPECT_EQ(rule->height(), 1);
    }
}

TEST(SetupShellLook, TheColumnIsAtMostTheMaximumWidthPlusItsPaddingAndCentred) {
    testing::qtApplication();
    SetupShell shell(680);
    auto* probe = new QWidget();
    probe->setMinimumHeight(10);
    shell.content()->addWidget(probe);
    grabWidget(shell, 960, 600);
    const QPoint origin = probe->mapTo(&shell, QPoint(0, 0));
    EXPECT_EQ(probe->width(), 680);
    EXPECT_EQ(origin.x(), (960 - 680) / 2);
    EXPECT_EQ(origin.y(), 16);
}

TEST(CardLook, CardsFillWithCardAndOutlineWithTheirBorder) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        Page page;
        auto* plain = new WizardCard(16, 12, false);
        auto* highlighted = new WizardCard(16, 12, true);
        auto* grouped = new GroupedRowCard();
        for (CardBase* card : std::initializer_list<CardBase*>{plain, highlighted, grouped}) {
            card->setMinimumHeight(60);
            page.shell.content()->addWidget(card);
        }
        page.grab();
        for (const QWidget* card : std::initializer_list<const QWidget*>{plain, highlighted, grouped}) {
            EXPECT_COLOR(page.at(card, {card->width() / 2.0, 30}), palette.card);
        }
        // The outline runs along the left edge of the card's shape (2 points in: room for the shadow).
        EXPECT_COLOR(page.at(plain, {2, 30}), palette.line);
        EXPECT_COLOR(page.at(grouped, {2, 30}), palette.line);
        EXPECT_COLOR(page.at(highlighted, {2, 30}), palette.accent);
    }
}

TEST(CardLook, GroupedRowsAreClippedToTheRoundedOutlineWhichStaysOnTop) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        Page page;
        auto* card = new GroupedRowCard();
        auto* row = new QWidget();
        row->setAutoFillBackground(true);
        QPalette red = row->palette();
        red.setColor(QPalette::Window, QColor(0xE0, 0x10, 0x10));
        row->setPalette(red);
        row->setMinimumHeight(60);
        card->content()->addWidget(row);
        page.shell.content()->addWidget(card);
        page.grab();
        EXPECT_COLOR(page.at(row, {row->width() / 2.0, 30}), QColor(0xE0, 0x10, 0x10));
        // The card's outline is drawn over the row, and the row's corner is cut away.
        EXPECT_COLOR(page.at(card, {2, 30}), palette.line);
        EXPECT_FALSE(testing::near(page.at(row, {0, 0}), QColor(0xE0, 0x10, 0x10), 40));
        EXPECT_FALSE(testing::near(page.at(row, {row->width() - 1.0, row->height() - 1.0}), QColor(0xE0, 0x10, 0x10), 40));
    }
}

TEST(CardLook, TheDarkSetsCardShadowIsSixTimesStronger) {
    EXPECT_NEAR(cardShadow(VantorPalette::light()).alphaF(), 0.03, 0.003);
    EXPECT_NEAR(cardShadow(VantorPalette::dark()).alphaF(), 0.18, 0.003);
    EXPECT_EQ(cardShadow(VantorPalette::dark()).rgb() & 0xFFFFFF, 0u);
}

TEST(ChoiceCardLook, SelectionWinsOverHoverAndHoverTintsOnlyAnUnselectedCard) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        struct Case {
            const char* name;
            bool selected;
            bool hovered;
            QColor fill;
            QColor border;
        };
        const Case cases[] = {
            {"resting", false, false, palette.card, palette.line},
            {"hovered", false, true, palette.cardSubtle, palette.accentBorder},
            {"selected", true, false, palette.card, palette.accent},
            {"selected and hovered", true, true, palette.card, palette.accent},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Page page;
            auto* card = new ChoiceCard(c.selected, 14);
            card->setMinimumHeight(60);
            page.shell.content()->addWidget(card);
            page.grab();
            hover(*card, c.hovered);
            EXPECT_EQ(card->isHovered(), c.hovered);
            page.grab();
            EXPECT_COLOR(page.at(card, {card->width() / 2.0, 30}), c.fill);
            EXPECT_COLOR(page.at(card, {2, 30}), over(c.border, c.fill));
        }
    }
}

TEST(ChoiceCardLook, AClickIsReportedButDoesNotSelectTheCard) {
    testing::qtApplication();
    ChoiceCard card(false, 14);
    int clicks = 0;
    QObject::connect(&card, &ChoiceCard::clicked, [&] { ++clicks; });
    grabWidget(card, 200, 60);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(20, 20), QPointF(20, 20), Qt::LeftButton, Qt::NoButton, {});
    QApplication::sendEvent(&card, &press);
    QApplication::sendEvent(&card, &release);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(card.isSelected());
}

TEST(InfoBarLook, EachSeverityDrawsItsBackgroundBorderAndIconInBothSets) {
    struct Case {
        InfoBarSeverity severity;
        const char* symbol;
        PaletteRole icon;
        PaletteRole background;
        PaletteRole border;
    };
    const Case cases[] = {
        {InfoBarSeverity::info, "info.circle.fill", &VantorPalette::info, &VantorPalette::infoBg, &VantorPalette::infoLine},
        {InfoBarSeverity::success, "checkmark.circle.fill", &VantorPalette::ok, &VantorPalette::okBg, &VantorPalette::okLine},
        {InfoBarSeverity::warning, "exclamationmark.triangle.fill", &VantorPalette::warn, &VantorPalette::warnBg,
         &VantorPalette::warnLine},
        {InfoBarSeverity::error, "xmark.circle.fill", &VantorPalette::err, &VantorPalette::errBg, &VantorPalette::errLine},
    };
    for (const ColorScheme scheme : kBothSchemes) {
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(schemeName(scheme)) + " " + c.symbol);
            EXPECT_EQ(infoBarTone(c.severity).symbol, c.symbol);
            Page page;
            auto* bar = new InfoBarView(c.severity, QStringLiteral("Title"), QStringLiteral("Message"));
            page.shell.content()->addWidget(bar);
            page.grab();
            const QColor background = over(palette.*c.background, palette.page);
            EXPECT_COLOR(page.at(bar, {bar->width() - 20.0, bar->height() / 2.0}), background);
            EXPECT_COLOR(page.at(bar, {bar->width() / 2.0, 0}), over(palette.*c.border, background));
            // The symbol's solid part: low in a triangle, high in a circle.
            const auto* symbol = bar->findChild<SymbolView*>(QStringLiteral("InfoBarSymbol"));
            ASSERT_NE(symbol, nullptr);
            const double side = symbol->width();
            const QPointF solid = c.severity == InfoBarSeverity::warning ? QPointF(0.3 * side, 0.78 * side)
                                                                         : QPointF(0.5 * side, 0.12 * side);
            EXPECT_COLOR(page.at(symbol, solid), palette.*c.icon);
        }
    }
}

TEST(InfoBarContent, TheButtonNeedsBothTitleAndActionAndAnEmptyMessageShowsNoLine) {
    testing::qtApplication();
    int calls = 0;
    struct Case {
        const char* name;
        std::optional<QString> actionTitle;
        bool withAction;
        bool button;
    };
    const Case cases[] = {
        {"both", QStringLiteral("Fix & retry"), true, true},
        {"title only", QStringLiteral("Fix"), false, false},
        {"action only", std::nullopt, true, false},
        {"neither", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InfoBarView bar(InfoBarSeverity::warning, QStringLiteral("Title"), QString(), c.actionTitle,
                        c.withAction ? std::function<void()>([&] { ++calls; }) : std::function<void()>());
        EXPECT_EQ(bar.message(), nullptr);
        ASSERT_EQ(bar.actionButton() != nullptr, c.button);
        if (c.button) {
            EXPECT_EQ(bar.actionButton()->label(), *c.actionTitle);
            EXPECT_EQ(bar.actionButton()->accessibleName(), *c.actionTitle);
            bar.actionButton()->click();
            EXPECT_EQ(calls, 1);
        }
    }
    InfoBarView withMessage(InfoBarSeverity::info, QStringLiteral("<b>Title</b>"), QStringLiteral("A & <i>B</i>"));
    ASSERT_NE(withMessage.message(), nullptr);
    EXPECT_EQ(withMessage.title()->textFormat(), Qt::PlainText);
    EXPECT_EQ(withMessage.message()->textFormat(), Qt::PlainText);
    EXPECT_EQ(withMessage.message()->text(), QStringLiteral("A & <i>B</i>"));
}

TEST(StepProgressBarLook, MarksShowDoneCurrentAndComingStepsAndTheCaptionKeepsTheNumbersGiven) {
    struct Case {
        int current;
        std::vector<StepMark> marks;
    };
    using enum StepMark;
    const Case cases[] = {
        {1, {current, toCome, toCome, toCome, toCome, toCome, toCome, toCome}},
        {8, {done, done, done, done, done, done, done, current}},
        {0, {toCome, toCome, toCome, toCome, toCome, toCome, toCome, toCome}},
        {9, {done, done, done, done, done, done, done, done}},
    };
    for (const ColorScheme scheme : kBothSchemes) {
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(schemeName(scheme)) + " step " + std::to_string(c.current));
            EXPECT_EQ(stepMarks(c.current, 8), c.marks);
            Page page;
            auto* bar = new StepProgressBar(c.current, 8);
            page.shell.header()->addWidget(bar);
            page.grab();
            for (int step = 1; step <= 8; ++step) {
                const QRectF mark = bar->markRect(step);
                const auto kind = c.marks[static_cast<std::size_t>(step - 1)];
                EXPECT_DOUBLE_EQ(mark.width(), kind == current ? 22 : 6) << "step " << step;
                EXPECT_DOUBLE_EQ(mark.height(), 6);
                const QColor expected = kind == current ? palette.accent
                                        : kind == done  ? over(withOpacity(palette.accent, 0.65), palette.page)
                                                        : palette.line;
                EXPECT_COLOR(page.at(bar, mark.center()), expected);
            }
            EXPECT_EQ(bar->accessibleName(), QStringLiteral("Step %1 of 8").arg(c.current));
        }
    }
    EXPECT_EQ(stepCaption(9, 8), QStringLiteral("Step 9 of 8"));
}

// The fill of a button at its middle left, away from the label.
QColor buttonFill(const Page& page, const QWidget* button) { return page.at(button, {4, button->height() / 2.0}); }
QColor buttonEdge(const Page& page, const QWidget* button) { return page.at(button, {0, button->height() / 2.0}); }

TEST(ButtonLook, PrimaryRestsInAccentHoversInAccentHoverAndFadesWhenDisabled) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        Page page;
        auto* button = new VantorButton(QStringLiteral("Continue"), VantorPrimaryButtonStyle{});
        page.shell.footer()->addWidget(button);
        page.grab();
        EXPECT_COLOR(buttonFill(page, button), palette.accent);
        hover(*button, true);
        page.grab();
        EXPECT_COLOR(buttonFill(page, button), palette.accentHover);
        button->setDown(true);
        page.grab();
        EXPECT_COLOR(buttonFill(page, button), over(withOpacity(palette.accentHover, 0.9), palette.footer));
        button->setDown(false);
        button->setEnabled(false);
        page.grab();  // still under the pointer: a disabled button ignores it
        EXPECT_TRUE(button->isHovered());
        EXPECT_COLOR(buttonFill(page, button), over(withOpacity(palette.accent, 0.35), palette.footer));
        EXPECT_NEAR(buttonLook(palette, VantorPrimaryButtonStyle{}, button->state()).label.alphaF(), 0.75, 0.003);
    }
}

TEST(ButtonLook, ADisabledSecondaryButtonUnderThePointerKeepsItsLineBorderButTintsItsBackground) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        Page page;
        auto* enabled = new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{});
        auto* disabled = new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{});
        disabled->setEnabled(false);
        page.shell.footer()->addWidget(enabled);
        page.shell.footer()->addWidget(disabled);
        page.grab();
        EXPECT_COLOR(buttonFill(page, enabled), palette.card);
        EXPECT_COLOR(buttonEdge(page, enabled), palette.line);
        hover(*enabled, true);
        hover(*disabled, true);
        page.grab();
        EXPECT_COLOR(buttonFill(page, enabled), palette.cardSubtle);
        EXPECT_COLOR(buttonEdge(page, enabled), over(palette.accentBorder, palette.cardSubtle));
        EXPECT_COLOR(buttonFill(page, disabled), palette.cardSubtle);
        EXPECT_COLOR(buttonEdge(page, disabled), palette.line);
        EXPECT_EQ(buttonLook(palette, VantorSecondaryButtonStyle{}, disabled->state()).label, palette.faint);
        enabled->setDown(true);
        page.grab();
        EXPECT_COLOR(buttonFill(page, enabled), over(palette.accentSoft, palette.footer));
    }
}

TEST(ButtonLook, CompactButtonsUseSmallerTextRadiusAndPadding) {
    struct Case {
        const char* name;
        VantorButtonStyle style;
        double fontSize;
        double radius;
        int paddingX;
        int paddingY;
        QFont::Weight weight;
    };
    const Case cases[] = {
        {"primary", VantorPrimaryButtonStyle{.compact = false}, 13.5, 8, 16, 8, QFont::DemiBold},
        {"primary compact", VantorPrimaryButtonStyle{.compact = true}, 12.5, 7, 12, 6, QFont::DemiBold},
        {"secondary", VantorSecondaryButtonStyle{.compact = false}, 13.5, 8, 14, 8, QFont::Medium},
        {"secondary compact", VantorSecondaryButtonStyle{.compact = true}, 12.5, 7, 10, 5, QFont::Medium},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ButtonLook look = buttonLook(VantorPalette::light(), c.style, {});
        EXPECT_DOUBLE_EQ(look.fontSize, c.fontSize);
        EXPECT_DOUBLE_EQ(look.surface.radius, c.radius);
        EXPECT_EQ(look.paddingX, c.paddingX);
        EXPECT_EQ(look.paddingY, c.paddingY);
        EXPECT_EQ(look.weight, c.weight);
    }
}

TEST(ButtonLabel, TheLabelIsShownAsTypedAndNamesTheButton) {
    testing::qtApplication();
    VantorButton button(QStringLiteral("Save & <b>go</b>"), VantorPrimaryButtonStyle{});
    EXPECT_EQ(button.label(), QStringLiteral("Save & <b>go</b>"));
    EXPECT_EQ(button.accessibleName(), button.label());
    EXPECT_TRUE(button.text().isEmpty());  // no keyboard shortcut made from "&"
}

TEST(StepHeadingLook, TheIconTileIsTheTintFaintlyAndTheSymbolTheFullTint) {
    const QColor green(0x15, 0x80, 0x3D);
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        const double tileOpacity = scheme == ColorScheme::dark ? 0.18 : 0.12;
        for (const std::optional<QColor>& tint : {std::optional<QColor>(), std::optional<QColor>(green)}) {
            const QColor expected = tint.value_or(palette.accent);
            SCOPED_TRACE(testing::hex(expected));
            Page page;
            auto* heading = new StepHeading("shield.fill", tint, QStringLiteral("Title"), std::nullopt);
            page.shell.content()->addWidget(heading);
            page.grab();
            const IconTile* tile = heading->iconTile();
            EXPECT_EQ(tile->size(), QSize(30, 30));
            EXPECT_COLOR(page.at(tile, {3, 15}), over(withOpacity(expected, tileOpacity), palette.page));
            EXPECT_COLOR(page.at(tile, {15, 15}), expected);  // the middle of the shield
        }
    }
}

TEST(StepBadgeLook, TheNumberSitsOnAnAccentSoftDisc) {
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        Page page;
        auto* badge = new StepBadge(4);
        page.shell.content()->addWidget(badge);
        page.grab();
        EXPECT_EQ(badge->size(), QSize(22, 22));
        EXPECT_COLOR(page.at(badge, {4, 11}), over(palette.accentSoft, palette.page));
        EXPECT_COLOR(page.at(badge, {0, 0}), palette.page);
    }
}

TEST(PillBadgeLook, ARoleColourFollowsTheSchemeAndAFixedOneStays) {
    testing::qtApplication();
    PillBadge roles(QStringLiteral("NEW"), &VantorPalette::ok, &VantorPalette::okBg);
    PillBadge fixed(QStringLiteral("NEW"), QColor(Qt::white), QColor(0x12, 0x34, 0x56));
    for (const ColorScheme scheme : kBothSchemes) {
        SCOPED_TRACE(schemeName(scheme));
        testing::SchemeForTest inScheme(scheme);
        const VantorPalette& palette = VantorPalette::forScheme(scheme);
        const QImage withRoles = grabWidget(roles);
        const QImage withFixed = grabWidget(fixed);
        const QPoint middleLeft(3, roles.height() / 2);  // inside the capsule, before the text
        EXPECT_COLOR(withRoles.pixelColor(middleLeft), over(palette.okBg, withRoles.pixelColor(0, 0)));
        EXPECT_COLOR(withFixed.pixelColor(middleLeft), QColor(0x12, 0x34, 0x56));
    }
}

}  // namespace
}  // namespace norvale::app
