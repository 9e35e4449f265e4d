#include "wizard/maximum_supervision_card.hpp"

#include <QVBoxLayout>

#include "design/cards.hpp"
#include "design/setup_shell.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "wizard/maximum_supervision_status_view.hpp"
#include "wizard/supervision_choice_row.hpp"
#include "wizard/supervision_details_disclosure.hpp"

namespace norvale::app {

namespace ms = maximum_supervision;

namespace {

const std::vector<QString> maximumBullets{
    QStringLiteral("Everything in Standard Supervision."),
    QStringLiteral("Keeps web safety on in Safari: if Lumisk gets switched off, Norvale closes Safari, lets your child "
                   "know why, and turns web safety back on."),
    QStringLiteral("Needs one macOS permission that only you can give: Full Disk Access for the Norvale service. "
                   "Norvale opens the right page and shows you what to switch on."),
};

// What the status view shows, as a text: it is made again only when this changes. A failed run's
// bar also carries the activation message.
std::string phaseKey(const AppModel& model) {
    const auto& phase = model.maximumSupervisionPhase();
    if (!phase) return {};
    if (std::holds_alternative<ms::TurningOnSafeguards>(*phase)) return "turning-on";
    if (const auto* waiting = std::get_if<ms::WaitingForFullDiskAccess>(&*phase)) {
        return "waiting\n" + std::string(!waiting->lastReport ? "none" : *waiting->lastReport ? "yes" : "no");
    }
    return "finished\n" + MaximumSupervisionStatusView::resultMessage(std::get<ms::Finished>(*phase).result,
                                                                      model.activationMessage())
                              .toStdString() +
           "\n" + std::to_string(std::get<ms::Finished>(*phase).result.index());
}

}  // namespace

MaximumSupervisionCard::MaximumSupervisionCard(ScreenContext context, QWidget* parent)
    : QWidget(parent), context_(context), card_(new WizardCard(16, 12, false)) {
    setObjectName(QStringLiteral("MaximumSupervisionCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card_);

    choice_ = new SupervisionChoiceRow("checkmark.shield.fill", QStringLiteral("Maximum Supervision"), nullptr,
                                       QStringLiteral("Standard, plus automatic Safari Lumisk repair using Full Disk Access."),
                                       QStringLiteral("Turn on Maximum Supervision"), VantorSecondaryButtonStyle{},
                                       QStringLiteral("TurnOnMaximumSupervisionButton"));
    connect(choice_->button(), &QAbstractButton::clicked, this, [this] { context_.model.activateMaximumSupervision(); });
    card_->content()->addWidget(choice_);
    details_ = new SupervisionDetailsDisclosure(maximumBullets);
    card_->content()->addWidget(details_);

    showPhase();
    showBusy();
    AppModel& model = context_.model;
    observeWhileAlive(model.maximumSupervisionPhase, this, [this](const auto&) {
        showPhase();
        showBusy();
    });
    observeWhileAlive(model.activationMessage, this, [this](const auto&) { showPhase(); });
    observeWhileAlive(model.isActivating, this, [this](bool) { showBusy(); });
}

void MaximumSupervisionCard::showBusy() { choice_->button()->setEnabled(!supervisionRunBusy(context_.model)); }

void MaximumSupervisionCard::showPhase() {
    std::string key = phaseKey(context_.model);
    if (key == shownKey_) return;
    shownKey_ = std::move(key);
    if (status_ != nullptr) {
        // Later, not now: the change may come from a click on a button inside the old view.
        status_->hide();
        status_->deleteLater();
        status_ = nullptr;
    }
    const auto& phase = context_.model.maximumSupervisionPhase();
    if (!phase) {
        shownKind_.clear();
        return;
    }
    status_ = new MaximumSupervisionStatusView(context_, *phase);
    card_->content()->addWidget(status_);
    // A new stage of the run (the guidance above all) opens at the foot of the step: it is what
    // the parent has to act on, so it is scrolled into view. A new report within the wait is not.
    const std::string kind = shownKey_.substr(0, shownKey_.find('\n'));
    if (kind != shownKind_) bringIntoView(status_);
    shownKind_ = kind;
}

}  // namespace norvale::app
