#include "handoff/welcome_back_recap_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/step_heading.hpp"
#include "design/step_progress_bar.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

std::vector<RecapRow> recapRows(bool paired, const std::string& childName) {
    std::vector<RecapRow> rows;
    if (!paired) rows.push_back({1, QStringLiteral("**Pair this Mac.** Connect it to your Norvale parent account with a 6-digit code.")});
    const int first = paired ? 1 : 2;
    if (!childName.empty()) {
        const QString child = QString::fromStdString(childName);
        rows.push_back({first, QStringLiteral("**Set up ") + child + QStringLiteral(".** ") + child +
                                   QStringLiteral(" is already pre-selected as a child account.")});
        rows.push_back({first + 1, QStringLiteral("**Turn on supervision.** Choose web monitoring, timezone, and "
                                                  "supervision level. ") +
                                       child + QStringLiteral(" changes from Administrator to Standard automatically.")});
    } else {
        rows.push_back({first, QStringLiteral("**Select child accounts.** Pick which macOS accounts your children use.")});
        rows.push_back({first + 1, QStringLiteral("**Turn on supervision.** Choose web monitoring, timezone, and "
                                                  "supervision level to finish.")});
    }
    return rows;
}

WelcomeBackRecapView::WelcomeBackRecapView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("WelcomeBackRecapView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new SetupShell(680, SetupShell::Header::shown);
    layout->addWidget(shell);

    progress_ = new StepProgressBar(2, 8);
    shell->header()->addWidget(progress_);
    body_ = new QWidget();
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(shell->content()->spacing());
    shell->content()->addWidget(body_);
    shell->content()->addStretch(1);

    shell->footer()->addStretch(1);
    continue_ = new VantorButton(QStringLiteral("Continue"), VantorPrimaryButtonStyle{});
    setAccessibilityLabel(continue_, QStringLiteral("Continue"));
    setAccessibilityIdentifier(continue_, QStringLiteral("SetupNextButton"));
    connect(continue_, &QAbstractButton::clicked, this, [this] { model_.continueFromWelcomeBack(); });
    shell->footer()->addWidget(continue_);

    redraw();
    observeWhileAlive(model_.activeHandoff, this, [this](const auto&) { redraw(); });
    observeWhileAlive(model_.safeguards, this, [this](const auto&) { redraw(); });
}

void WelcomeBackRecapView::redraw() {
    const auto& handoff = model_.activeHandoff();
    const QString parentName = QString::fromStdString(handoff ? handoff->parentUserName : model_.currentUserName());
    const std::string childName = handoff ? handoff->kidUserName : std::string();
    const bool paired = model_.isPaired();
    progress_->setStep(paired ? 3 : 2, 8);

    QLayout* column = body_->layout();
    while (QLayoutItem* item = column->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }

    heading_ = new StepHeading("checkmark.shield.fill", std::nullopt, QStringLiteral("Welcome back, ") + parentName,
                               QStringLiteral("You are signed in to your parent administrator account. Let's continue "
                                              "setting up Norvale."));
    column->addWidget(heading_);
    ready_ = new InfoBarView(InfoBarSeverity::success, QStringLiteral("Account ready"),
                             parentName + QStringLiteral(" is set up as this Mac's administrator."));
    column->addWidget(ready_);

    auto* card = new WizardCard(16, 10, false);
    card->content()->addWidget(
        new DesignLabel(QStringLiteral("UP NEXT"), TextMarkup::plain, designFont(11, QFont::Bold), &VantorPalette::faint));
    rows_.clear();
    for (const RecapRow& row : recapRows(paired, childName)) {
        auto* line = new QHBoxLayout();
        line->setSpacing(10);
        auto* badge = new StepBadge(row.badge);
        line->addWidget(badge, 0, Qt::AlignTop);
        auto* text = new DesignLabel(row.text, TextMarkup::emphasis, designFont(13.5), &VantorPalette::ink);
        text->setWordWrap(true);
        line->addWidget(text, 1, Qt::AlignTop);
        card->content()->addLayout(line);
        rows_.push_back({badge, text});
    }
    column->addWidget(card);
}

}  // namespace norvale::app
