// The gallery's pages of design components: every component in its states, on a setup page in the
// shell's page area.

#include "gallery/gallery.hpp"

#include <algorithm>
#include <iterator>

#include "design/badges.hpp"
#include "design/brand_app_icon.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/step_heading.hpp"
#include "design/step_progress_bar.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "design/appearance.hpp"
#include "gallery/shell_stage.hpp"

#include <QGridLayout>

namespace norvale::app::gallery {

namespace {

DesignLabel* label(const QString& text, double size, PaletteRole role, std::optional<QFont::Weight> weight = {}) {
    return new DesignLabel(text, TextMarkup::plain, designFont(size, weight), role);
}

void addFooter(SetupShell& shell) {
    shell.footer()->addWidget(new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{}));
    shell.footer()->addStretch();
    auto* next = new VantorButton(QStringLiteral("Continue"), VantorPrimaryButtonStyle{});
    setAccessibilityIdentifier(next, QStringLiteral("SetupNextButton"));
    shell.footer()->addWidget(next);
}

std::unique_ptr<QWidget> cardsPage() {
    auto shell = std::make_unique<SetupShell>();
    shell->header()->addWidget(new StepProgressBar(3, 8));

    auto* pill = new PillBadge(QStringLiteral("RECOMMENDED"), &VantorPalette::ok, &VantorPalette::okBg);
    shell->content()->addWidget(new StepHeading(
        "shield.checkered", std::nullopt, QStringLiteral("Design components **as typed**"),
        QStringLiteral("Every card, badge and bar of the setup screens. A **bold run** comes from the subtitle's "
                       "markup; <b>tags</b> & ampersands show as typed."),
        pill));

    auto* wizard = new WizardCard(16, 12, true);
    for (int step = 1; step <= 3; ++step) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        row->addWidget(new StepBadge(step));
        row->addWidget(label(QStringLiteral("A highlighted wizard card, row %1").arg(step), 13, &VantorPalette::ink));
        row->addStretch();
        wizard->content()->addLayout(row);
    }
    shell->content()->addWidget(wizard);

    auto* grouped = new GroupedRowCard();
    for (const char* text : {"Grouped row card: first row", "Second row, directly below"}) {
        auto* row = new QWidget();
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(14, 10, 14, 10);
        layout->addWidget(new SymbolView("person.crop.circle", 15, [] { return currentPalette().muted; }));
        layout->addWidget(label(QString::fromUtf8(text), 13, &VantorPalette::ink));
        layout->addStretch();
        layout->addWidget(new PillBadge(QStringLiteral("ADMIN"), &VantorPalette::accent, &VantorPalette::accentSoft));
        grouped->content()->addWidget(row);
    }
    shell->content()->addWidget(grouped);

    auto* choices = new QHBoxLayout();
    choices->setSpacing(12);
    for (const bool selected : {true, false}) {
        auto* choice = new ChoiceCard(selected, 14);
        choice->content()->addWidget(label(selected ? QStringLiteral("Selected choice") : QStringLiteral("Other choice"), 13,
                                           &VantorPalette::ink, QFont::DemiBold));
        choice->content()->addWidget(label(QStringLiteral("A choice card the pointer can hover."), 12, &VantorPalette::muted));
        choices->addWidget(choice);
    }
    shell->content()->addLayout(choices);
    shell->content()->addWidget(new WizardCard(14, 8, false));
    addFooter(*shell);
    return shell;
}

std::unique_ptr<QWidget> statusPage() {
    auto shell = std::make_unique<SetupShell>();
    shell->header()->addWidget(new StepProgressBar(9, 8));
    shell->content()->addWidget(new StepHeading("info.circle.fill", QColor(0x15, 0x80, 0x3D),
                                                QStringLiteral("Bars, buttons and icons"), std::nullopt));

    shell->content()->addWidget(new InfoBarView(InfoBarSeverity::info, QStringLiteral("Information"),
                                                QStringLiteral("A message under the title wraps onto as many lines as "
                                                               "it needs.")));
    shell->content()->addWidget(new InfoBarView(InfoBarSeverity::success, QStringLiteral("Success, title alone"), {}));
    shell->content()->addWidget(new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Warning"),
                                                QStringLiteral("With an action button."), QStringLiteral("Fix it"), [] {}));
    shell->content()->addWidget(new InfoBarView(InfoBarSeverity::error, QStringLiteral("Error"),
                                                QStringLiteral("An action title without an action shows no button."),
                                                QStringLiteral("Not shown")));

    auto* buttons = new QGridLayout();
    buttons->setHorizontalSpacing(12);
    buttons->setVerticalSpacing(10);
    int column = 0;
    for (const bool compact : {false, true}) {
        for (const bool enabled : {true, false}) {
            const QString suffix = QString(compact ? QStringLiteral(" compact") : QString()) +
                                   (enabled ? QString() : QStringLiteral(" off"));
            auto* primary = new VantorButton(QStringLiteral("Primary") + suffix, VantorPrimaryButtonStyle{.compact = compact});
            auto* secondary =
                new VantorButton(QStringLiteral("Secondary") + suffix, VantorSecondaryButtonStyle{.compact = compact});
            primary->setEnabled(enabled);
            secondary->setEnabled(enabled);
            buttons->addWidget(primary, 0, column);
            buttons->addWidget(secondary, 1, column);
            ++column;
        }
    }
    buttons->addWidget(new VantorButton(QStringLiteral("Check again"), VantorSecondaryButtonStyle{}, nullptr, "arrow.clockwise"),
                       2, 0);
    buttons->setColumnStretch(column, 1);
    shell->content()->addLayout(buttons);

    auto* icons = new QHBoxLayout();
    icons->setSpacing(16);
    icons->addWidget(new BrandAppIconView(68));
    icons->addWidget(new BrandAppIconView(68, [] { return QImage(); }));
    icons->addStretch();
    shell->content()->addLayout(icons);
    addFooter(*shell);
    return shell;
}

// Every symbol the app draws, with its name, and one unknown name to show the placeholder.
std::unique_ptr<QWidget> symbolsPage() {
    auto shell = std::make_unique<SetupShell>(680, SetupShell::Header::none);
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    int index = 0;
    auto add = [&](std::string_view name) {
        auto* cell = new QHBoxLayout();
        cell->setSpacing(8);
        cell->addWidget(new SymbolView(std::string(name), 15, [] { return currentPalette().accent; }));
        cell->addWidget(label(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), 11, &VantorPalette::muted));
        cell->addStretch();
        grid->addLayout(cell, index / 3, index % 3);
        ++index;
    };
    for (const std::string_view name : drawnSymbolNames()) add(name);
    add("no.such.symbol");
    shell->content()->addLayout(grid);
    addFooter(*shell);
    return shell;
}

// `page` where the app shows its pages.
std::function<std::unique_ptr<QWidget>()> inShell(std::unique_ptr<QWidget> (*page)()) {
    return [page] {
        auto stage = std::make_unique<ShellStage>();
        stage->showInPageArea(page().release());
        return std::unique_ptr<QWidget>(std::move(stage));
    };
}

}  // namespace

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = [] {
        std::vector<Scenario> list{
            {QStringLiteral("components-cards"), inShell(cardsPage)},
            {QStringLiteral("components-status"), inShell(statusPage)},
            {QStringLiteral("components-symbols"), inShell(symbolsPage)},
        };
        std::ranges::move(screenScenarios(), std::back_inserter(list));
        std::ranges::move(dashboardScenarios(), std::back_inserter(list));
        return list;
    }();
    return all;
}

}  // namespace norvale::app::gallery
