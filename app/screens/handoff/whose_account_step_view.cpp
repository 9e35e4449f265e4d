#include "handoff/whose_account_step_view.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/step_heading.hpp"
#include "design/step_progress_bar.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

namespace {

// Lets the keyboard answer too: Space or Return on a focused card counts as a click on it.
class KeyAnswers final : public QObject {
public:
    explicit KeyAnswers(ChoiceCard* card) : QObject(card), card_(card) {
        card->setFocusPolicy(Qt::StrongFocus);
        card->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Space && key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        emit card_->clicked();
        return true;
    }

private:
    ChoiceCard* card_;
};

// An answer card: never shown selected, only hovered; a click anywhere on it answers.
ChoiceCard* answerCard(const char* symbol, const QString& title, const QString& description, const QString& identifier,
                       DesignLabel*& descriptionLabel) {
    auto* card = new ChoiceCard(false, 16);
    setAccessibilityIdentifier(card, identifier);
    setAccessibilityLabel(card, title);
    card->setCursor(Qt::PointingHandCursor);
    new KeyAnswers(card);
    card->content()->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    top->addWidget(new SymbolTile(symbol, 28, 7, 15), 0, Qt::AlignVCenter);
    // The title wraps rather than widen the card past a narrow window.
    auto* titleLabel = new DesignLabel(title, TextMarkup::plain, designFont(15, QFont::DemiBold), &VantorPalette::ink);
    titleLabel->setWordWrap(true);
    top->addWidget(titleLabel, 1, Qt::AlignVCenter);
    top->addSpacing(4);
    top->addWidget(new SymbolView("chevron.right", 12, [] { return currentPalette().faint; }), 0, Qt::AlignVCenter);
    card->content()->addLayout(top);
    descriptionLabel = new DesignLabel(description, TextMarkup::plain, designFont(13), &VantorPalette::muted);
    descriptionLabel->setWordWrap(true);
    card->content()->addWidget(descriptionLabel);
    // The content keeps to the top of a card stretched to its neighbour's height.
    card->content()->addStretch(1);
    return card;
}

}  // namespace

WhoseAccountStepView::WhoseAccountStepView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("WhoseAccountStepView"));
    const QString userName = QString::fromStdString(model_.currentUserName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new SetupShell(680, SetupShell::Header::shown);
    layout->addWidget(shell);
    shell->header()->addWidget(new StepProgressBar(1, 8));

    heading_ = new StepHeading("person.crop.circle", std::nullopt, QStringLiteral("Step 1: Whose account is this?"),
                               QStringLiteral("You are signed in to macOS as **") + userName +
                                   QStringLiteral("** (Administrator). Norvale needs to know if this account is yours "
                                                  "or your kid's."));
    shell->content()->addWidget(heading_);

    parentCard_ = answerCard("person.crop.circle.badge.checkmark", QStringLiteral("This is my account"),
                             QStringLiteral("You will stay an administrator on this Mac and pick your kid's account next."),
                             QStringLiteral("WhoseAccountParentButton"), parentDescription_);
    kidCard_ = answerCard("figure.and.child.holdinghands", QStringLiteral("This is my kid's account"),
                          QStringLiteral("We will set up a parent administrator account and finish setup there so this "
                                         "account can become Standard."),
                          QStringLiteral("WhoseAccountKidButton"), kidDescription_);
    connect(parentCard_, &ChoiceCard::clicked, this, [this] { model_.confirmCurrentAccountIsParent(); });
    connect(kidCard_, &ChoiceCard::clicked, this, [this] { model_.chooseCurrentAccountIsKids(); });
    // Equal shares of the width; the row is as tall as the taller card and both fill it.
    auto* cards = new QHBoxLayout();
    cards->setSpacing(12);
    cards->addWidget(parentCard_, 1);
    cards->addWidget(kidCard_, 1);
    shell->content()->addLayout(cards);

    warning_ = new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Why this matters"),
                               QStringLiteral("A kid who is an administrator can turn Norvale off. If ") + userName +
                                   QStringLiteral(" is your kid's account, choose the second option."));
    shell->content()->addWidget(warning_);
    shell->content()->addStretch(1);

    back_ = new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{});
    setAccessibilityIdentifier(back_, QStringLiteral("SetupBackButton"));
    connect(back_, &QAbstractButton::clicked, this, [this] { model_.setSetupStep(model_.setupStep() - 1); });
    shell->footer()->addWidget(back_);
    shell->footer()->addStretch(1);
    shell->footer()->addWidget(
        new DesignLabel(QStringLiteral("Choose an option above to continue."), TextMarkup::plain, designFont(12.5), &VantorPalette::faint));

    back_->setVisible(!model_.resumedFromParentHandoff());
    observeWhileAlive(model_.resumedFromParentHandoff, this, [this](bool resumed) { back_->setVisible(!resumed); });
}

}  // namespace norvale::app
