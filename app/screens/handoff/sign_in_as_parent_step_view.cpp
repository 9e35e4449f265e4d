#include "handoff/sign_in_as_parent_step_view.hpp"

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

std::array<QString, 3> signInInstructionRows(const QString& parentName, const QString& childName, bool passwordSet) {
    return {QStringLiteral("**Log out of ") + childName + QStringLiteral(".** Use Log Out, not Switch User."),
            QStringLiteral("**Sign in as ") + parentName + QStringLiteral("**") +
                (passwordSet ? QStringLiteral(" with the password you just set.") : QStringLiteral(".")),
            QStringLiteral("**Norvale setup opens by itself.** macOS may show a few welcome screens first on a new account.")};
}

SignInAsParentStepView::SignInAsParentStepView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("SignInAsParentStepView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new SetupShell(680, SetupShell::Header::shown);
    layout->addWidget(shell);
    shell->header()->addWidget(new StepProgressBar(1, 8));

    heading_ = new StepHeading("rectangle.portrait.and.arrow.right.fill", std::nullopt, QString(),
                               QStringLiteral("Your parent account is ready. Setup will pick up where you left off "
                                              "after you sign in there."));
    shell->content()->addWidget(heading_);

    auto* card = new WizardCard(16, 10, false);
    for (int index = 0; index < 3; ++index) {
        auto* line = new QHBoxLayout();
        line->setSpacing(10);
        line->addWidget(new StepBadge(index + 1), 0, Qt::AlignTop);
        rows_[index] = new DesignLabel(QString(), TextMarkup::emphasis, designFont(13.5), &VantorPalette::ink);
        rows_[index]->setWordWrap(true);
        // Wrapped, the last row keeps its full height: the label asks for what its width needs.
        rows_[index]->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        line->addWidget(rows_[index], 1, Qt::AlignTop);
        card->content()->addLayout(line);
    }
    shell->content()->addWidget(card);

    warning_ = new InfoBarView(InfoBarSeverity::warning, QString(), QStringLiteral(" "));
    shell->content()->addWidget(warning_);
    shell->content()->addStretch(1);

    back_ = new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{});
    setAccessibilityIdentifier(back_, QStringLiteral("SetupBackButton"));
    // Back undoes nothing: the prepared account and the record stay, and the parent-account page
    // comes back fresh, so Next there prepares the hand-off again from what is typed then.
    connect(back_, &QAbstractButton::clicked, this,
            [this] { model_.parentHandoffSubstep = ParentHandoffSubstep::whosParent; });
    shell->footer()->addWidget(back_);
    shell->footer()->addStretch(1);
    logOut_ = new VantorButton(QStringLiteral("Log out now"), VantorPrimaryButtonStyle{});
    setAccessibilityIdentifier(logOut_, QStringLiteral("SetupNextButton"));
    connect(logOut_, &QAbstractButton::clicked, this, [this] { model_.logOutCurrentUser(); });
    shell->footer()->addWidget(logOut_);

    redraw();
    observeWhileAlive(model_.activeHandoff, this, [this](const auto&) { redraw(); });
}

void SignInAsParentStepView::redraw() {
    const auto& handoff = model_.activeHandoff();
    const QString parentName = handoff ? QString::fromStdString(handoff->parentUserName)
                                       : QString::fromUtf8(contracts::MacParentHandoffLogic::defaultParentAccountName);
    const QString childName = QString::fromStdString(handoff ? handoff->kidUserName : model_.currentUserName());
    const bool passwordSet = handoff ? handoff->setParentPassword : true;

    heading_->title()->setSourceText(QStringLiteral("Sign in as ") + parentName + QStringLiteral(" to finish"));
    const auto texts = signInInstructionRows(parentName, childName, passwordSet);
    for (std::size_t index = 0; index < texts.size(); ++index) rows_[index]->setSourceText(texts[index]);
    warning_->title()->setSourceText(QStringLiteral("Finish setup in ") + parentName);
    warning_->message()->setSourceText(QStringLiteral("Until you finish, ") + childName +
                                       QStringLiteral(" is still an administrator and Norvale is not supervising yet."));
}

}  // namespace norvale::app
