// The screens as a parent meets them: inside the window's real shell, at its opening size, where
// pages inherit the page area's roles and sit in its scroll areas. Colours are read from the
// pixels drawn, places from where widgets lie in the shell.

#include "shell/shell_view.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "dashboard/repair_view.hpp"
#include "design/application_palette.hpp"
#include "design/buttons.hpp"
#include "design/dashboard_style.hpp"
#include "design/info_bar.hpp"
#include "design/symbols.hpp"
#include "handoff/standard_account_gate_view.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "norvale/platform/account_password_mode.hpp"
#include "norvale/platform/testing/private_bus.hpp"
#include "screens_world.hpp"
#include "shell/sidebar_view.hpp"
#include "support/grab.hpp"
#include "wizard/maximum_supervision_status_view.hpp"
#include "wizard/pair_mac_step_view.hpp"
#include "wizard/pairing_waiting_view.hpp"

namespace norvale::app {
namespace running_shell_cases {

using testing::drainEvents;
using testing::waitUntil;
using Route = contracts::MacSetupStartupRoute;
using Kind = Route::Kind;

// The colour of `picture`'s ground: the colour most of its pixels have.
QColor groundOf(const QImage& picture) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
    }
    return QColor::fromRgb(std::ranges::max_element(counts, {}, [](const auto& entry) { return entry.second; })->first);
}

// The colour `widget` draws in over its ground (what shows behind it): the pixel farthest from the
// ground, where the text or symbol covers a pixel whole.
QColor inkOf(QWidget& widget) {
    const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor ground = groundOf(image);
    const auto distance = [&](const QColor& pixel) {
        return std::abs(pixel.red() - ground.red()) + std::abs(pixel.green() - ground.green()) +
               std::abs(pixel.blue() - ground.blue());
    };
    QColor ink = ground;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (distance(pixel) > distance(ink)) ink = pixel;
        }
    }
    return ink;
}

// Whether all of `widget` shows: inside every widget around it up to `top`, all shown.
bool wholeInView(QWidget& widget, QWidget& top) {
    if (!widget.isVisibleTo(&top)) return false;
    QRect area = widget.rect();
    for (QWidget* inner = &widget; inner != &top; inner = inner->parentWidget()) {
        area.translate(inner->pos());
        if (!inner->parentWidget()->rect().contains(area)) return false;
    }
    return true;
}

class RunningShellTest : public ::testing::Test {
protected:
    QApplication& application = testing::qtApplication();  // first: widgets need it
    testing::ScreensWorld screens;
    std::unique_ptr<ShellView> shell;

    // The standard-account gate's password check, on a worker thread, ends before the world it reads.
    ~RunningShellTest() override {
        shell.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    AppModel& model() { return screens.model(); }

    // The shell at the window's opening size on `route`, shown and settled.
    ShellView& showShell(Route route) {
        model().startupRoute = std::move(route);
        shell = std::make_unique<ShellView>(model(), screens.workspace);
        shell->resize(960, 680);
        shell->show();
        drainEvents();
        return *shell;
    }
    // Wizard step `step`, the guide open (the sidebar goes, as it does when the window opens).
    ShellView& showStep(int step) {
        model().setSetupOpen(true);
        model().setSetupStep(step);
        showShell({Kind::wizard, std::nullopt});
        EXPECT_TRUE(waitUntil([&] { return !shell->isSidebarVisible(); }));
        return *shell;
    }
    // A dashboard page beside the sidebar.
    ShellView& showPage(NavigationItem page) {
        model().setSetupOpen(false);
        showShell({Kind::home, std::nullopt});
        shell->select(page);
        drainEvents();
        return *shell;
    }

    // The shown label that reads `text`.
    QLabel* labelReading(const QString& text) const {
        for (QLabel* label : shell->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == text) return label;
        }
        return nullptr;
    }
    // The shown push button labelled `text`.
    QPushButton* buttonLabelled(const QString& text) const {
        for (QPushButton* button : shell->findChildren<QPushButton*>()) {
            if (button->isVisible() && button->text() == text) return button;
        }
        return nullptr;
    }
};

TEST_F(RunningShellTest, LabelsThatColourThemselvesKeepTheirColourInThePageArea) {
    const auto atStep = [this](int step) { return [this, step] { showStep(step); }; };
    const auto waiting = [this] {
        model().pairingWait = PairingWaitScreen{"Still waiting. Approve this Mac where you got the code, then click Check again.",
                                                false, true};
        showStep(2);
    };
    const auto repairWithAnAction = [this] {
        showPage(NavigationItem::repair);
        auto report = model().healthReport();
        report.findings = {{.id = "em-not-loaded", .severity = "warning", .title = "Agent missing",
                            .detail = "The session agent is not loaded.", .repairAction = "install-em-agent"}};
        model().healthReport = report;
        drainEvents();
    };
    struct Case {
        const char* where;
        std::function<void()> show;
        QString text;
        std::function<QColor()> color;
    };
    const auto palette = [](PaletteRole role) { return [role] { return currentPalette().*role; }; };
    const auto dashboard = [](DashboardColor color) { return [color] { return dashboardColor(color); }; };
    const Case cases[] = {
        {"the pair step's code sources", atStep(2), "Get a code from:", palette(&VantorPalette::muted)},
        {"the pair step's web link", atStep(2), "Web site", palette(&VantorPalette::accent)},
        {"the pair step's app link", atStep(2), "Android app", palette(&VantorPalette::accent)},
        {"the waiting card's refused-wait notice", waiting,
         "Still waiting. Approve this Mac where you got the code, then click Check again.", &systemOrange},
        {"the waiting card's explanation", waiting,
         "This Mac entered a pairing code. Approve it on the web site or in the Android app where you got the code.",
         &secondaryLabelColor},
        {"the waiting card's administrator note", waiting, "Waiting asks for an administrator password.", &secondaryLabelColor},
        {"the Overview's Error", [this] { showPage(NavigationItem::overview); }, "Error", dashboard(DashboardColor::red)},
        {"a recommended repair's detail", repairWithAnAction, "The session agent is not loaded.",
         dashboard(DashboardColor::secondary)},
        {"the Repair page's manual operations", [this] { showPage(NavigationItem::repair); },
         "Force install or repair the root Vantor MR daemon and session EM agent.", dashboard(DashboardColor::secondary)},
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        testing::SchemeForTest inScheme(scheme);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.where) + (scheme == ColorScheme::dark ? ", dark" : ", light"));
            c.show();
            QLabel* label = labelReading(c.text);
            ASSERT_NE(label, nullptr);
            const QColor drawn = inkOf(*label);
            // A colour with some transparency shows as drawn over the ground behind it.
            const QColor expected = testing::over(c.color(), groundOf(label->grab().toImage()));
            EXPECT_TRUE(testing::near(drawn, expected)) << "drawn in " << testing::hex(drawn) << ", its colour is "
                                                        << testing::hex(expected);
            shell.reset();
            drainEvents();
        }
    }
}

TEST_F(RunningShellTest, TheChosenSidebarRowShowsItsSymbolOverTheSelection) {
    showPage(NavigationItem::overview);
    SidebarView& sidebar = *shell->sidebar();
    for (const NavigationItem item : allNavigationItems) {
        SCOPED_TRACE(std::string(textValue(item)));
        shell->select(item);
        drainEvents();
        const QImage drawn = sidebar.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor fill = QApplication::palette().color(QPalette::Highlight);
        for (const NavigationItem row : allNavigationItems) {
            auto* symbol = sidebar.itemWidget(sidebar.rowOf(row))->findChild<SymbolView*>();
            ASSERT_NE(symbol, nullptr);
            const QRect place(symbol->mapTo(sidebar.viewport(), QPoint(0, 0)), symbol->size());
            int standingOut = 0;
            for (int y = place.top(); y <= place.bottom(); ++y) {
                for (int x = place.left(); x <= place.right(); ++x) {
                    if (!testing::near(drawn.pixelColor(x, y), fill, 60)) ++standingOut;
                }
            }
            if (row == item) {
                EXPECT_GT(standingOut, place.width() * place.height() / 8) << "the chosen row's symbol is drawn in its fill";
                EXPECT_TRUE(testing::near(inkOf(*symbol), QApplication::palette().color(QPalette::HighlightedText)));
            } else {
                EXPECT_TRUE(testing::near(inkOf(*symbol), fill)) << "the other rows' symbols are in the accent";
            }
        }
    }
}

// As a desktop sidebar: nothing drawn in a band along the sidebar's left, top and right edges (the
// window's own left and top), and each section title over its rows' symbols.
TEST_F(RunningShellTest, TheSidebarKeepsClearOfTheWindowsEdgesAndItsTitlesStandOverTheirRows) {
    constexpr int clearBand = 8;
    const QStringList sections{"Onboarding", "Dashboard", "Inspection", "Management"};
    struct Case {
        const char* name;
        std::function<void()> open;
        QSize size;
    };
    const Case cases[] = {
        {"the dashboard, Overview chosen", [this] { showPage(NavigationItem::overview); }, ShellView::openingSize},
        {"the wizard, the sidebar shown again",
         [this] {
             showStep(3);
             shell->toggleSidebar();
         },
         ShellView::smallestSize},
    };
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const testing::SchemeForTest colours(scheme);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (scheme == ColorScheme::dark ? ", dark" : ", light"));
            c.open();
            shell->resize(c.size);
            drainEvents();
            SidebarView& sidebar = *shell->sidebar();
            ASSERT_TRUE(sidebar.isVisible());
            const QRect place(sidebar.mapTo(shell.get(), QPoint(0, 0)), sidebar.size());
            ASSERT_EQ(place.topLeft(), QPoint(0, 0)) << "the sidebar is the window's left column";

            const QImage drawn = shell->grab().toImage().convertToFormat(QImage::Format_ARGB32);
            const QColor ground = QApplication::palette().color(QPalette::Base);
            int marked = 0;
            for (int y = place.top(); y <= place.bottom(); ++y) {
                for (int x = place.left(); x <= place.right(); ++x) {
                    const bool inBand = x < place.left() + clearBand || x > place.right() - clearBand ||
                                        y < place.top() + clearBand;
                    if (inBand && !testing::near(drawn.pixelColor(x, y), ground, 6)) ++marked;
                }
            }
            EXPECT_EQ(marked, 0) << "pixels drawn within " << clearBand << " of the sidebar's edges";

            const int symbolsLeft = sidebar.itemWidget(sidebar.rowOf(NavigationItem::setup))
                                        ->findChild<SymbolView*>()
                                        ->mapTo(shell.get(), QPoint(0, 0))
                                        .x();
            QStringList found;
            for (QLabel* title : sidebar.findChildren<QLabel*>()) {
                if (!title->isVisible() || !sections.contains(title->text())) continue;
                found << title->text();
                const QRect text(title->mapTo(shell.get(), title->contentsRect().topLeft()), title->contentsRect().size());
                EXPECT_EQ(text.left(), symbolsLeft) << title->text().toStdString() << " stands over its rows";
                EXPECT_GE(text.top(), clearBand) << title->text().toStdString();
            }
            std::ranges::sort(found, {}, [&](const QString& title) { return sections.indexOf(title); });
            EXPECT_EQ(found.join(", ").toStdString(), sections.join(", ").toStdString());
            shell.reset();
            drainEvents();
        }
    }
}

TEST_F(RunningShellTest, TheMaximumSupervisionGuidanceComesIntoViewWhenItAppears) {
    namespace ms = maximum_supervision;
    showStep(7);
    auto* scroll = shell->findChild<QScrollArea*>(QStringLiteral("SetupShellScrollArea"));
    ASSERT_NE(scroll, nullptr);
    ASSERT_EQ(scroll->verticalScrollBar()->value(), 0);

    model().maximumSupervisionPhase = ms::Phase{ms::WaitingForFullDiskAccess{}};
    drainEvents();
    auto* status = shell->findChild<MaximumSupervisionStatusView*>();
    ASSERT_NE(status, nullptr);
    const std::vector<QWidget*> parts{status->waitingTitle(), status->statusLine(), status->finishWithoutButton(),
                                      status->restartButton()};
    for (QWidget* part : parts) {
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(wholeInView(*part, *shell)) << part->objectName().toStdString();
    }

    // A new report of the same wait leaves the page where the parent scrolled it.
    scroll->verticalScrollBar()->setValue(0);
    model().maximumSupervisionPhase = ms::Phase{ms::WaitingForFullDiskAccess{false}};
    drainEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);

    // The run's result is the next thing to read.
    model().maximumSupervisionPhase = ms::Phase{ms::Finished{ms::On{}}};
    drainEvents();
    status = shell->findChild<MaximumSupervisionStatusView*>();
    ASSERT_NE(status, nullptr);
    ASSERT_NE(status->resultBar(), nullptr);
    EXPECT_TRUE(wholeInView(*status->resultBar(), *shell));
}

TEST_F(RunningShellTest, AChattyFailingHelperShowsItsLastLinesWithAWayToSeeAll) {
    QByteArray output;
    for (int line = 1; line <= 120; ++line) output += "helper says line " + QByteArray::number(line) + "\n";
    screens.world.helperPrograms.helperAnswers("pair", output.toStdString(), 1);
    showStep(2);
    auto* step = shell->findChild<PairMacStepView*>();
    ASSERT_NE(step, nullptr);
    step->codeField()->setText(QStringLiteral("123456"));
    model().pairingCode = "123456";
    QTest::mouseClick(step->pairButton(), Qt::LeftButton);
    screens.background.finishAll();
    drainEvents();

    InfoBarView* notice = step->outcomeBar();
    ASSERT_NE(notice, nullptr);
    const QStringList shown = notice->message()->text().split(QLatin1Char('\n'));
    EXPECT_LE(shown.size(), 6);
    EXPECT_EQ(shown.front(), "Pairing did not finish: helper says line 1") << "what failed stays on top";
    EXPECT_EQ(shown.back(), "helper says line 120");
    EXPECT_TRUE(wholeInView(*step->pairButton(), *shell)) << "the code card stays in reach";
    auto* more = notice->findChild<QAbstractButton*>(QStringLiteral("MessageMoreLink"));
    ASSERT_NE(more, nullptr);
    ASSERT_TRUE(more->isVisible());
    EXPECT_EQ(more->text(), "Show all 120 lines");
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_EQ(notice->message()->text().count(QLatin1Char('\n')), 119);
    EXPECT_EQ(more->text(), "Show fewer lines");
    QTest::mouseClick(more, Qt::LeftButton);
    EXPECT_LE(notice->message()->text().split(QLatin1Char('\n')).size(), 6);

    // One error line: shown alone, without an empty line after it.
    screens.world.helperPrograms.helperAnswers("pair", "boom\n", 1);
    QTest::mouseClick(step->pairButton(), Qt::LeftButton);
    screens.background.finishAll();
    drainEvents();
    notice = step->outcomeBar();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->message()->text(), "Pairing did not finish: boom");
    more = notice->findChild<QAbstractButton*>(QStringLiteral("MessageMoreLink"));
    EXPECT_TRUE(more == nullptr || !more->isVisible());
}

TEST_F(RunningShellTest, UnknownIsNotBlankWithoutAnAccountsService) {
    platform::testing::PrivateBus bus;
    screens.world.passwordModes =
        std::make_shared<platform::AccountsServicePasswordModeReader>(bus.address(), std::chrono::milliseconds(500));
    screens.world.machine.admins = {"root"};
    showShell({Kind::needAdminSignIn, std::nullopt});
    auto* gate = qobject_cast<StandardAccountGateView*>(shell->gate());
    ASSERT_NE(gate, nullptr);
    ASSERT_TRUE(waitUntil([&] { return gate->hasBlankPassword().has_value(); }));
    EXPECT_FALSE(*gate->hasBlankPassword()) << "an answer that cannot be read is no blank password";
    gate->parentRow()->click();
    drainEvents();
    EXPECT_FALSE(gate->passwordField()->isVisible()) << "no new password asked for an account that has one";
}

TEST_F(RunningShellTest, ThePairStepsLabelsAndFieldsLineUp) {
    showStep(2);
    auto* step = shell->findChild<PairMacStepView*>();
    ASSERT_NE(step, nullptr);
    QLabel* codeLabel = labelReading(QStringLiteral("Pairing code"));
    QLabel* nameLabel = labelReading(QStringLiteral("Mac name"));
    ASSERT_NE(codeLabel, nullptr);
    ASSERT_NE(nameLabel, nullptr);
    const auto placed = [this](QWidget* widget) { return QRect(widget->mapTo(shell.get(), QPoint(0, 0)), widget->size()); };
    EXPECT_EQ(placed(codeLabel).top(), placed(nameLabel).top());
    EXPECT_EQ(placed(codeLabel).height(), placed(nameLabel).height());
    EXPECT_EQ(placed(step->codeField()).top(), placed(step->nameField()).top());
    EXPECT_EQ(placed(step->codeField()).bottom(), placed(step->nameField()).bottom());
}

TEST_F(RunningShellTest, KeepWaitingIsTheFilledButtonAndBothWaitingButtonsHaveRoom) {
    model().pairingWait = PairingWaitScreen{"", false, false};
    showStep(2);
    QPushButton* keepWaiting = buttonLabelled(QStringLiteral("Keep waiting"));
    QPushButton* other = buttonLabelled(QStringLiteral("Use a different code"));
    ASSERT_NE(keepWaiting, nullptr);
    ASSERT_NE(other, nullptr);
    const QColor accent = currentPalette().accent;
    const QImage filled = keepWaiting->grab().toImage();
    EXPECT_PIXEL(filled, 6, filled.height() / 2, accent);
    EXPECT_TRUE(testing::near(inkOf(*keepWaiting), currentPalette().accentInk, 40)) << "its words on the accent";
    const QImage plain = other->grab().toImage();
    EXPECT_FALSE(testing::near(plain.pixelColor(6, plain.height() / 2), accent, 40)) << "the other stays plain";
    for (QPushButton* button : {keepWaiting, other}) {
        SCOPED_TRACE(button->text().toStdString());
        const QFontMetrics metrics(button->font());
        EXPECT_GE(button->width() - metrics.horizontalAdvance(button->text()), 2 * 12);
        EXPECT_GE(button->height() - metrics.height(), 2 * 6);
    }
}

TEST_F(RunningShellTest, ChoiceMarksShowTheirRingOnCardsAndTheAccentOnceChosen) {
    testing::SchemeForTest dark(ColorScheme::dark);
    screens.world.machine.accounts = {{"alice", 1000, true, false, "alice"}, {"bob", 1001, false, true, "bob"}};
    model().accounts = screens.world.machine.accounts;
    showStep(4);
    const QColor card = currentPalette().card;
    const QColor accent = currentPalette().accent;
    const auto indicator = [](QAbstractButton& button, QStyle::SubElement element) {
        QStyleOptionButton option;
        option.initFrom(&button);
        return button.style()->subElementRect(element, &option, &button);
    };
    QRadioButton* chosen = nullptr;
    QRadioButton* open = nullptr;
    for (QRadioButton* radio : shell->findChildren<QRadioButton*>()) (radio->isChecked() ? chosen : open) = radio;
    ASSERT_NE(chosen, nullptr);
    ASSERT_NE(open, nullptr);

    // Over the card, the open ring stands out by lightness.
    const QImage ring = open->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int strongest = 0;
    const QRect openMark = indicator(*open, QStyle::SE_RadioButtonIndicator);
    for (int y = openMark.top(); y <= openMark.bottom(); ++y) {
        for (int x = openMark.left(); x <= openMark.right(); ++x) {
            const QColor pixel = testing::over(ring.pixelColor(x, y), card);
            strongest = std::max(strongest, std::abs(pixel.lightness() - card.lightness()));
        }
    }
    EXPECT_GE(strongest, 60) << "an open radio ring on a dark card";

    const QRect chosenMark = indicator(*chosen, QStyle::SE_RadioButtonIndicator);
    const QImage marked = chosen->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_PIXEL(marked, chosenMark.center().x() - chosenMark.width() / 4, chosenMark.center().y(), accent);
    shell.reset();
    drainEvents();

    showStep(3);
    QCheckBox* ticked = nullptr;
    for (QCheckBox* box : shell->findChildren<QCheckBox*>()) {
        if (box->isChecked()) ticked = box;
    }
    ASSERT_NE(ticked, nullptr);
    const QRect tickMark = indicator(*ticked, QStyle::SE_CheckBoxIndicator);
    const QImage tick = ticked->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_PIXEL(tick, tickMark.left() + 1, tickMark.top() + tickMark.height() / 2, accent);
}

}  // namespace running_shell_cases
}  // namespace norvale::app
