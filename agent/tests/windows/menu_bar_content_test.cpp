#include "windows/menu_bar_content.hpp"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/model_fakes.hpp"
#include "support/qt_application.hpp"
#include "windows/visual_style_setting.hpp"

namespace norvale::agent {
namespace {

// The menu's entries top to bottom, a separator as "-" and a submenu as its title followed by its
// items in brackets.
// A checked item is written with a leading "[x] ".
std::vector<std::string> entries(const QMenu& menu) {
    std::vector<std::string> out;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            out.emplace_back("-");
        } else if (const QMenu* sub = action->menu()) {
            std::string text = action->text().toStdString() + " [";
            for (const QAction* item : sub->actions()) {
                text += (item->isChecked() ? "[x] " : "") + item->text().toStdString() + ";";
            }
            out.push_back(text + "]");
        } else {
            out.push_back(action->text().toStdString());
        }
    }
    return out;
}

QAction* find(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
        if (const QMenu* sub = action->menu()) {
            if (QAction* inner = find(*sub, text)) return inner;
        }
    }
    return nullptr;
}

struct MenuRig {
    explicit MenuRig(std::optional<QString> stored, bool allowExit, bool withOpenStatus = true) {
        if (stored) {
            QSettings(path, QSettings::IniFormat).setValue(QStringLiteral("norvale.em.visualStyle"), *stored);
        }
        settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
        style = std::make_unique<VisualStyleSetting>(*settings);
        std::function<void()> openStatus;
        if (withOpenStatus) openStatus = [this] { chosen.emplace_back("open"); };
        content = std::make_unique<MenuBarContent>(
            menu, models.model(), *style, std::move(openStatus), allowExit,
            MenuBarServices{
                .openWebPage = [this](const QUrl& url) { chosen.push_back("web " + url.toString().toStdString()); },
                .windows = [this] { return windows; },
                .quit = [this] { chosen.emplace_back("quit"); },
            });
    }

    // Made first: the menu below is a widget, and the model's daemon must outlive the menu.
    testing::ModelRig models;
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("agent.ini"));
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<VisualStyleSetting> style;
    QMenu menu;
    std::vector<std::string> chosen;
    std::vector<ApplicationWindow> windows;
    std::unique_ptr<MenuBarContent> content;
};

TEST(MenuBarContent, ItemsInOrderQuitOnlyWhenAllowed) {
    const std::vector<std::string> common = {"Open Norvale", "Refresh Now", "-",
                                             "Window Style [[x] Glass (Active);Regular;]", "-", "Privacy policy"};
    {
        MenuRig rig(std::nullopt, false);
        EXPECT_EQ(entries(rig.menu), common);
    }
    {
        MenuRig rig(std::nullopt, true);
        std::vector<std::string> withQuit = common;
        withQuit.insert(withQuit.end(), {"-", "Quit"});
        EXPECT_EQ(entries(rig.menu), withQuit);
    }
}

TEST(MenuBarContent, ItemsRunTheirActionsWithoutShortcuts) {
    MenuRig rig(std::nullopt, true);
    for (const char* title : {"Open Norvale", "Privacy policy", "Quit"}) {
        QAction* action = find(rig.menu, QString::fromUtf8(title));
        ASSERT_NE(action, nullptr) << title;
        EXPECT_TRUE(action->shortcut().isEmpty()) << title;
        action->trigger();
    }
    EXPECT_EQ(rig.chosen, (std::vector<std::string>{"open", std::string("web ") + PrivacyPolicyLink::url, "quit"}));
    for (const QAction* action : rig.menu.actions()) {
        EXPECT_TRUE(action->shortcut().isEmpty()) << action->text().toStdString();
        if (const QMenu* sub = action->menu()) {
            for (const QAction* item : sub->actions()) EXPECT_TRUE(item->shortcut().isEmpty());
        }
    }
    EXPECT_TRUE(QUrl(QString::fromLatin1(PrivacyPolicyLink::url)).isValid());
    EXPECT_EQ(QUrl(QString::fromLatin1(PrivacyPolicyLink::url)).scheme(), "https");
}

TEST(MenuBarContent, EachRefreshStartsAPollOfItsOwn) {
    MenuRig rig(std::nullopt, false);
    QAction* refresh = find(rig.menu, QStringLiteral("Refresh Now"));
    ASSERT_NE(refresh, nullptr);
    refresh->trigger();
    refresh->trigger();
    // The second does not wait for the first: both polls are out at once.
    ASSERT_TRUE(rig.models.waitForHeld(2));
    EXPECT_EQ(rig.models.daemon.count("poll"), 2u);
    EXPECT_TRUE(rig.chosen.empty());
}

TEST(MenuBarContent, OpenWithoutAnOpenActionRaisesTheFirstStatusWindowInWindowOrder) {
    struct Case {
        const char* name;
        std::vector<const char*> titles;
        std::vector<std::string> raised;
    };
    const std::vector<Case> cases = {
        {"agent window before the status window", {"Alert", "Norvale Vantor EM", "Norvale"}, {"Norvale Vantor EM"}},
        {"status window first", {"Norvale", "Norvale Vantor EM"}, {"Norvale"}},
        {"titles must match exactly", {"norvale", "Norvale ", "Norvale Vantor"}, {}},
        {"no windows", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig rig(std::nullopt, false, /*withOpenStatus=*/false);
        std::vector<std::string> raised;
        for (const char* title : c.titles) {
            rig.windows.push_back(ApplicationWindow{QString::fromUtf8(title), [&raised, title] { raised.emplace_back(title); }});
        }
        find(rig.menu, QStringLiteral("Open Norvale"))->trigger();
        EXPECT_EQ(raised, c.raised);
        EXPECT_TRUE(rig.chosen.empty());
    }
}

TEST(MenuBarContent, ApplicationWindowsComeInTheOrderTheyWereMade) {
    testing::qtApplication();
    QWidget first;
    first.setWindowTitle(QStringLiteral("Norvale Vantor EM"));
    QWidget second;
    second.setWindowTitle(QStringLiteral("Norvale"));
    first.show();
    second.show();
    first.hide();

    std::vector<QString> titles;
    std::vector<ApplicationWindow> windows = MenuBarContent::applicationWindows();
    for (const ApplicationWindow& window : windows) titles.push_back(window.title);
    const auto index = MenuBarContent::statusWindowIndex(titles);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(titles[*index], "Norvale Vantor EM");
    windows[*index].bringToFront();
    EXPECT_TRUE(first.isVisible());
}

TEST(MenuBarContent, StyleItemsFollowTheStoredTextAndStoreTheirRawValue) {
    struct Case {
        const char* name;
        std::optional<QString> stored;
        std::string labels;
        const char* choose;
        QString storedAfter;
        std::string labelsAfter;
    };
    const std::vector<Case> cases = {
        {"nothing stored counts as glass", std::nullopt, "[x] Glass (Active);Regular;", "Regular", "regular",
         "Glass;[x] Regular (Active);"},
        {"regular stored", QStringLiteral("regular"), "Glass;[x] Regular (Active);", "Glass", "glass",
         "[x] Glass (Active);Regular;"},
        {"a text naming no look marks neither", QStringLiteral("Glass"), "Glass;Regular;", "Glass", "glass",
         "[x] Glass (Active);Regular;"},
        {"choosing the active look keeps it", QStringLiteral("glass"), "[x] Glass (Active);Regular;", "Glass (Active)",
         "glass", "[x] Glass (Active);Regular;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuRig rig(c.stored, false);
        EXPECT_EQ(entries(rig.menu)[3], "Window Style [" + c.labels + "]");
        QAction* item = find(rig.menu, QString::fromUtf8(c.choose));
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ(rig.style->storedStyleRaw(), c.storedAfter);
        EXPECT_EQ(QSettings(rig.path, QSettings::IniFormat).value(QStringLiteral("norvale.em.visualStyle")).toString(),
                  c.storedAfter);
        EXPECT_EQ(entries(rig.menu)[3], "Window Style [" + c.labelsAfter + "]");
        EXPECT_TRUE(rig.chosen.empty());
    }
}

}  // namespace
}  // namespace norvale::agent
