// The dashboard pages draw their table cells and button icons in the application palette's
// colours: a change of scheme with a page open recolours them, with no new model value.

#include <gtest/gtest.h>

#include <QIcon>

#include <functional>
#include <memory>

#include "dashboard/accounts_view.hpp"
#include "dashboard/dashboard_table.hpp"
#include "dashboard/overview_view.hpp"
#include "dashboard/settings_view.hpp"
#include "screens_world.hpp"
#include "support/grab.hpp"

namespace norvale::app {
namespace dashboard_scheme_cases {

using testing::drainEvents;

// The colour of the most opaque pixel of `icon` drawn `side` pixels wide: its ink.
QColor inkOf(const QIcon& icon, int side) {
    const QImage image = icon.pixmap(QSize(side, side)).toImage().convertToFormat(QImage::Format_ARGB32);
    QColor ink(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > ink.alpha()) ink = pixel;
        }
    }
    return ink;
}

class DashboardSchemeTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::SchemeForTest light{ColorScheme::light};
    testing::ScreensWorld screens;

    AppModel& model() { return screens.model(); }

    template <class Page>
    std::unique_ptr<Page> show(std::unique_ptr<Page> page) {
        page->resize(760, 700);
        page->show();
        drainEvents();
        return page;
    }

    // As the app sees it: the scheme changes, then the event loop turns.
    static void switchTo(ColorScheme scheme) {
        Appearance::shared().setScheme(scheme);
        drainEvents();
    }
};

TEST_F(DashboardSchemeTest, TableCellsTakeTheNewSchemesColoursWithoutAModelChange) {
    model().accounts = std::vector<AccountSnapshot>{
        {.name = "kid", .uid = 1001, .isAdmin = false, .isChild = true, .childNickname = "kid"},
    };
    auto page = show(std::make_unique<AccountsView>(model()));
    QTableWidget* table = page->table();
    ASSERT_EQ(table->rowCount(), 1);

    struct Case {
        const char* name;
        int column;
        DashboardColor color;
    };
    const Case cases[] = {
        {"the name, primary", 0, DashboardColor::primary},
        {"the uid, primary", 1, DashboardColor::primary},
        {"the role of a standard account, secondary", 2, DashboardColor::secondary},
    };
    const auto expectInkOf = [&](ColorScheme scheme) {
        SCOPED_TRACE(scheme == ColorScheme::dark ? "dark" : "light");
        const VantorPalette& colors = VantorPalette::forScheme(scheme);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(table->item(0, c.column)->foreground().color(),
                      c.color == DashboardColor::primary ? colors.ink : colors.muted);
        }
        const QColor person = inkOf(table->item(0, 0)->icon(), 32);
        EXPECT_TRUE(testing::near(person, colors.muted)) << "the person icon is " << testing::hex(person);
        EXPECT_EQ(page->emptyText()->palette().color(QPalette::WindowText), colors.muted) << "the page's own text";
    };

    expectInkOf(ColorScheme::light);
    switchTo(ColorScheme::dark);
    expectInkOf(ColorScheme::dark);
    switchTo(ColorScheme::light);
    expectInkOf(ColorScheme::light);
    EXPECT_EQ(table->rowCount(), 1) << "recoloured in place, not filled again";
}

TEST_F(DashboardSchemeTest, ButtonIconsAreDrawnAgainInTheNewSchemesInk) {
    struct Case {
        const char* name;
        std::function<QPushButton*(std::unique_ptr<QWidget>&)> button;
        int side;
    };
    const Case cases[] = {
        {"the overview's Refresh",
         [this](std::unique_ptr<QWidget>& page) -> QPushButton* {
             auto overview = show(std::make_unique<OverviewView>(model()));
             QPushButton* button = overview->refreshButton();
             page = std::move(overview);
             return button;
         },
         28},
        {"the settings' Pair Device",
         [this](std::unique_ptr<QWidget>& page) -> QPushButton* {
             auto settings = show(std::make_unique<SettingsView>(ScreenContext{model(), screens.workspace}));
             QPushButton* button = settings->pairButton();
             page = std::move(settings);
             return button;
         },
         28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> page;
        QPushButton* button = c.button(page);
        ASSERT_NE(button, nullptr);
        ASSERT_FALSE(button->icon().isNull());
        for (const ColorScheme scheme : {ColorScheme::dark, ColorScheme::light}) {
            switchTo(scheme);
            const QColor ink = inkOf(button->icon(), c.side);
            EXPECT_TRUE(testing::near(ink, VantorPalette::forScheme(scheme).ink))
                << (scheme == ColorScheme::dark ? "dark: " : "light: ") << testing::hex(ink);
        }
    }
}

}  // namespace dashboard_scheme_cases
}  // namespace norvale::app
