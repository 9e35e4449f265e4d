#include "design/application_palette.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <functional>
#include <map>
#include <memory>

#include "design/buttons.hpp"
#include "design/control_style.hpp"
#include "design/settings_portal.hpp"
#include "screens_world.hpp"
#include "support/grab.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/time_and_zone_step_view.hpp"

namespace norvale::app {
namespace application_palette_cases {

using testing::drainEvents;

// The colour most of a picture's pixels have: a control's own background.
QColor backgroundOf(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    }
    const auto most = std::ranges::max_element(counts, {}, [](const auto& entry) { return entry.second; });
    return QColor::fromRgb(most->first);
}

TEST(ApplicationPalette, ReadsAsItsOwnSchemeWhereTheDesktopsPaletteIsAskedForIt) {
    // What a start without a settings portal concludes from a palette of the app's own making.
    EXPECT_EQ(colorSchemeFromPalette(applicationPalette(VantorPalette::light())), ColorScheme::light);
    EXPECT_EQ(colorSchemeFromPalette(applicationPalette(VantorPalette::dark())), ColorScheme::dark);
}

TEST(ApplicationPalette, IsInForceWithTheControlStyleOverFusionAndTheDesktopsPaletteIsKeptAside) {
    testing::qtApplication();
    testing::SchemeForTest dark(ColorScheme::dark);
    auto* style = qobject_cast<ControlStyle*>(QApplication::style());
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), VantorPalette::dark().page);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), VantorPalette::dark().card);
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), VantorPalette::dark().accent);
    EXPECT_EQ(QApplication::palette().color(QPalette::Disabled, QPalette::Text), VantorPalette::dark().faint);
    // The offscreen desktop is light: the settings portal's fallback still reads that, not the app's dark palette.
    EXPECT_EQ(colorSchemeFromPalette(Appearance::shared().desktopPalette()), ColorScheme::light);
}

// Qt's own controls inside real step views, drawn before and after a change of scheme while shown.
class StepControlsTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::SchemeForTest light{ColorScheme::light};
    testing::ScreensWorld screens;
    std::unique_ptr<QWidget> step;

    AppModel& model() { return screens.model(); }

    template <class Step>
    Step& show(std::unique_ptr<Step> made) {
        Step& shown = *made;
        step = std::move(made);
        step->resize(680, 600);
        step->show();
        drainEvents();
        return shown;
    }
};

TEST_F(StepControlsTest, PlainFieldsButtonsAndPickersTurnDarkWithTheSchemeAndBack) {
    struct Case {
        const char* name;
        std::function<QWidget*()> showControl;
    };
    const Case cases[] = {
        {"the pair step's code field",
         [this]() -> QWidget* {
             return show(std::make_unique<PairMacStepView>(ScreenContext{model(), screens.workspace})).codeField();
         }},
        {"the pair step's Cancel while a pairing runs",
         [this]() -> QWidget* {
             auto& pair = show(std::make_unique<PairMacStepView>(ScreenContext{model(), screens.workspace}));
             pair.codeField()->setFocus();
             QTest::keyClicks(pair.codeField(), QStringLiteral("123-456"));
             QTest::mouseClick(pair.pairButton(), Qt::LeftButton);
             drainEvents();
             return pair.cancelButton();
         }},
        {"the time-zone picker",
         [this]() -> QWidget* {
             const TimeAndZoneStepView::LocalFacts facts{.zone = "Europe/Paris", .locale = "en_US"};
             return show(std::make_unique<TimeAndZoneStepView>(model(), facts)).picker();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* control = c.showControl();
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        const QColor lightBefore = backgroundOf(control->grab().toImage());
        EXPECT_GT(lightBefore.lightness(), 200) << testing::hex(lightBefore);

        Appearance::shared().setScheme(ColorScheme::dark);
        QApplication::processEvents();
        const QColor dark = backgroundOf(control->grab().toImage());
        EXPECT_LT(dark.lightness(), 70) << testing::hex(dark);
        const QColor ink = control->palette().color(control->foregroundRole());
        EXPECT_GT(ink.lightness(), 180) << "legible on the dark background: " << testing::hex(ink);

        Appearance::shared().setScheme(ColorScheme::light);
        QApplication::processEvents();
        const QColor lightAfter = backgroundOf(control->grab().toImage());
        EXPECT_TRUE(testing::near(lightAfter, lightBefore)) << testing::hex(lightAfter);
        step.reset();
        drainEvents();
    }
}

}  // namespace application_palette_cases
}  // namespace norvale::app
