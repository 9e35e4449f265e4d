#include "wizard/activate_vantor_step_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/badges.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "wizard/maximum_supervision_card.hpp"
#include "wizard/small_progress_indicator.hpp"
#include "wizard/supervision_choice_row.hpp"
#include "wizard/supervision_details_disclosure.hpp"

namespace norvale::app {

std::vector<QString> ActivateVantorStepView::standardBullets() {
    return {
        QStringLiteral("Automatically demotes child accounts from administrator to standard user."),
        QStringLiteral("Corrects system clock changes with trusted online time."),
        QStringLiteral("Restores the selected macOS timezone."),
        QStringLiteral("Blocks child command shells, script hosts, and unauthorized executables."),
        QStringLiteral("Limits child web browsers to Google Chrome and Microsoft Edge."),
    };
}

ActivateVantorStepView::ActivateVantorStepView(ScreenContext context, std::vector<QString> bullets, QWidget* parent)
    : QWidget(parent), model_(context.model), standardCard_(new WizardCard(16, 12, true)) {
    setObjectName(QStringLiteral("ActivateVantorStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    column->addWidget(new StepHeading("shield.fill", std::nullopt, QStringLiteral("Step 7: Supervision Level"),
                                      QStringLiteral("Pick a Norvale supervision level for this Mac. Standard covers most "
                                                     "families. Maximum adds keeping web safety on in Safari.")));

    standardChoice_ = new SupervisionChoiceRow(
        "checkmark.seal.fill", QStringLiteral("Standard Supervision"),
        new PillBadge(QStringLiteral("RECOMMENDED"), &VantorPalette::accentInk, &VantorPalette::accent),
        QStringLiteral("Everything most families need to protect accounts, screen time, and limits."),
        QStringLiteral("Turn on Standard Supervision"), VantorPrimaryButtonStyle{},
        QStringLiteral("TurnOnStandardSupervisionButton"));
    // The activation runs on by itself; the step neither keeps nor stops it.
    connect(standardChoice_->button(), &QAbstractButton::clicked, this, [this] { model_.activateVantor(); });
    standardCard_->content()->addWidget(standardChoice_);
    standardDetails_ = new SupervisionDetailsDisclosure(std::move(bullets));
    standardCard_->content()->addWidget(standardDetails_);

    progressRow_ = new QWidget();
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    progress->addWidget(new SmallProgressIndicator(), 0, Qt::AlignVCenter);
    progress->addWidget(new DesignLabel(QStringLiteral("Setting up Norvale Vantor services and applying safeguards\u2026"),
                                        TextMarkup::plain, designFont(13), &VantorPalette::muted),
                        1, Qt::AlignVCenter);
    standardCard_->content()->addWidget(progressRow_);

    resultHolder_ = new QWidget();
    auto* resultLayout = new QVBoxLayout(resultHolder_);
    resultLayout->setContentsMargins(0, 0, 0, 0);
    standardCard_->content()->addWidget(resultHolder_);

    servicesBar_ = new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Finish Norvale Vantor services setup"),
                                   QStringLiteral("Background daemon or session agent needs setup."),
                                   QStringLiteral("Set up services"), [this] { model_.runSetupRepair(); });
    standardCard_->content()->addWidget(servicesBar_);
    column->addWidget(standardCard_);

    maximumCard_ = new MaximumSupervisionCard(context);
    column->addWidget(maximumCard_);
    column->addStretch(1);

    showActivation();
    const auto changed = [this](const auto&) { showActivation(); };
    observeWhileAlive(model_.isActivating, this, changed);
    observeWhileAlive(model_.activationSuccess, this, changed);
    observeWhileAlive(model_.activationMessage, this, changed);
    observeWhileAlive(model_.maximumSupervisionPhase, this, changed);
    observeWhileAlive(model_.healthReport, this, changed);
}

void ActivateVantorStepView::showActivation() {
    const bool activating = model_.isActivating();
    standardChoice_->button()->setEnabled(!supervisionRunBusy(model_));
    progressRow_->setVisible(activating);
    const auto& health = model_.healthReport();
    servicesBar_->setVisible(!(health.daemonLoaded && health.emAgentLoaded));

    // While activating, the message only says the run has started: no bar for it.
    const std::string& message = model_.activationMessage();
    ResultBar kind = ResultBar::none;
    if (model_.activationSuccess()) {
        kind = ResultBar::success;
    } else if (!activating && !message.empty()) {
        kind = ResultBar::error;
    }
    std::string key = kind == ResultBar::error ? "error\n" + message : kind == ResultBar::success ? "success" : "none";
    if (key == shownKey_) return;
    shownKey_ = std::move(key);
    resultKind_ = kind;
    if (resultBar_ != nullptr) {
        resultBar_->hide();
        resultBar_->deleteLater();
        resultBar_ = nullptr;
    }
    if (kind == ResultBar::success) {
        resultBar_ = new InfoBarView(InfoBarSeverity::success, QStringLiteral("Safeguards enabled"),
                                     QStringLiteral("Norvale Vantor safeguards are now active on this Mac."));
    } else if (kind == ResultBar::error) {
        resultBar_ = new InfoBarView(InfoBarSeverity::error, QStringLiteral("Could not turn on supervision"),
                                     QString::fromStdString(message));
    }
    if (resultBar_ != nullptr) resultHolder_->layout()->addWidget(resultBar_);
    // An empty holder takes no room, so the card's spacing is not doubled.
    resultHolder_->setVisible(resultBar_ != nullptr);
}

}  // namespace norvale::app
