#include "handoff/waiting_for_parent_gate_view.hpp"

#include "design/buttons.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "wizard/bar_slot.hpp"

namespace norvale::app {

WaitingForParentGateView::WaitingForParentGateView(AppModel& model, contracts::VantorSetupHandoff handoff,
                                                   QWidget* parent)
    : QWidget(parent), model_(model), errorSlot_(new BarSlot()) {
    setObjectName(QStringLiteral("WaitingForParentGateView"));
    const QString parentName = QString::fromStdString(handoff.parentUserName);
    const QString childName = QString::fromStdString(handoff.kidUserName);
    const QString userName = QString::fromStdString(model.currentUserName());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new SetupShell(680, SetupShell::Header::none);
    layout->addWidget(shell);

    heading_ = new StepHeading("arrow.right.circle.fill", std::nullopt, QStringLiteral("Setup is waiting for ") + parentName,
                               QStringLiteral("You are signed in as **") + userName +
                                   QStringLiteral("**. Log out and sign in as **") + parentName +
                                   QStringLiteral("** so Norvale setup can finish there."));
    shell->content()->addWidget(heading_);
    warning_ = new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Supervision is not active yet"),
                               QStringLiteral("Until ") + parentName + QStringLiteral(" signs in and finishes setup, ") +
                                   childName + QStringLiteral(" is still an administrator and Norvale is not supervising yet."));
    shell->content()->addWidget(warning_);
    shell->content()->addWidget(errorSlot_);
    shell->content()->addStretch(1);

    startOver_ = new VantorButton(QStringLiteral("Start over"), VantorSecondaryButtonStyle{});
    // The model reports the outcome through its fields; the button stays usable meanwhile.
    connect(startOver_, &QAbstractButton::clicked, this, [this] { model_.startOverFromHandoff(); });
    shell->footer()->addWidget(startOver_);
    shell->footer()->addStretch(1);
    logOut_ = new VantorButton(QStringLiteral("Log out now"), VantorPrimaryButtonStyle{});
    setAccessibilityIdentifier(logOut_, QStringLiteral("SetupNextButton"));
    connect(logOut_, &QAbstractButton::clicked, this, [this] { model_.logOutCurrentUser(); });
    shell->footer()->addWidget(logOut_);

    startOver_->setVisible(model_.isCurrentUserAdmin());
    showError();
    observeWhileAlive(model_.isCurrentUserAdmin, this, [this](bool admin) { startOver_->setVisible(admin); });
    observeWhileAlive(model_.handoffError, this, [this](const std::string&) { showError(); });
}

InfoBarView* WaitingForParentGateView::errorBar() const { return errorSlot_->bar(); }

void WaitingForParentGateView::showError() {
    const std::string& message = model_.handoffError();
    errorSlot_->showBar(message.empty() ? nullptr
                                        : new InfoBarView(InfoBarSeverity::error, QStringLiteral("Could not reset handoff"),
                                                          QString::fromStdString(message)));
}

}  // namespace norvale::app
