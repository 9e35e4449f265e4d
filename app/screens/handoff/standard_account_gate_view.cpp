#include "handoff/standard_account_gate_view.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>

#include "design/appearance.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/flow_layout.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/setup_shell.hpp"
#include "design/step_heading.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "handoff/handoff_form_parts.hpp"
#include "handoff/whos_parent_step_view.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "wizard/bar_slot.hpp"

namespace norvale::app {

namespace {

// An administrator's name on a capsule of `accentSoft`, after a checked-person symbol.
class AdminChip final : public QWidget {
public:
    explicit AdminChip(const QString& name) {
        setObjectName(name);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(5);
        row->addWidget(new SymbolView("person.crop.circle.badge.checkmark", 13, [] { return currentPalette().accent; }), 0,
                       Qt::AlignVCenter);
        row->addWidget(new DesignLabel(name, TextMarkup::plain, designFont(13, QFont::Medium), &VantorPalette::ink), 0,
                       Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        const double radius = height() / 2.0;
        capsule.addRoundedRect(QRectF(rect()), radius, radius);
        painter.fillPath(capsule, currentPalette().accentSoft);
    }
};

DesignLabel* note(const QString& text) {
    auto* label = new DesignLabel(text, TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    label->setWordWrap(true);
    return label;
}

// Asks once, on a worker thread, whether `userName` signs in with an empty password: the reader
// runs a system tool and may block. The answer reaches `gate` on the UI thread, and only while
// the gate still exists.
void checkBlankPassword(AppModel& model, QObject* gate, std::function<void(bool)> done) {
    struct Check {
        std::function<bool(const std::string&)> hasBlankPassword;
        std::string userName;
        QPointer<QObject> gate;  // looked at on the UI thread only
        std::function<void(bool)> done;
    };
    auto check = std::make_shared<Check>(
        Check{model.system().hasBlankPassword, model.currentUserName(), gate, std::move(done)});
    QThreadPool::globalInstance()->start([check]() mutable {
        const bool blank = check->hasBlankPassword && check->hasBlankPassword(check->userName);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [check = std::move(check), blank] {
                if (check->gate) check->done(blank);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

StandardAccountGateView::StandardAccountGateView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("StandardAccountGateView"));
    const QString userName = QString::fromStdString(model_.currentUserName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new SetupShell(680, SetupShell::Header::none);
    layout->addWidget(shell);

    headingHolder_ = new QWidget();
    new QVBoxLayout(headingHolder_);
    headingHolder_->layout()->setContentsMargins(0, 0, 0, 0);
    shell->content()->addWidget(headingHolder_);
    showHeading();
    // The icon's tint is a colour of the palette in force, so the heading is made again with it.
    connect(&Appearance::shared(), &Appearance::schemeChanged, this, [this] { showHeading(); });

    // The parent's card: the password block (for an account without one) and the approval note.
    parentForm_ = formColumn();
    passwordBlock_ = new QWidget();
    auto* block = new QVBoxLayout(passwordBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(10);
    block->addWidget(note(userName + QStringLiteral(" does not have a password yet. Set one before making it an administrator.")));
    password_ = secureField(QStringLiteral("Enter password"), QStringLiteral("GatePasswordField"));
    confirm_ = secureField(QStringLiteral("Confirm password"), QStringLiteral("GateConfirmPasswordField"));
    auto* pair = new QHBoxLayout();
    pair->setSpacing(12);
    pair->addWidget(labelledField(fieldLabel(QStringLiteral("Password")), password_), 1, Qt::AlignVCenter);
    pair->addWidget(labelledField(fieldLabel(QStringLiteral("Confirm password")), confirm_), 1, Qt::AlignVCenter);
    block->addLayout(pair);
    savePassword_ = new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Save this password somewhere safe"),
                                    QStringLiteral("Norvale does not store this password and cannot recover it. You will "
                                                   "need it to sign in as an administrator, install apps, or change "
                                                   "Norvale on this Mac."));
    block->addWidget(savePassword_);
    parentForm_->layout()->addWidget(passwordBlock_);
    parentForm_->layout()->addWidget(
        note(QStringLiteral("macOS will ask for an existing administrator's username and password to approve this change.")));
    parentRow_ = new ChoiceRowButton(QStringLiteral("This is my parent account"),
                                     QStringLiteral("Promote ") + userName +
                                         QStringLiteral(" to administrator using an existing administrator's password, "
                                                        "then continue setup here."));
    parentCard_ = choiceCard(parentRow_, parentForm_);
    shell->content()->addWidget(parentCard_);

    // The child's card: the administrator accounts to sign in to instead.
    kidForm_ = formColumn();
    chipsBlock_ = new QWidget();
    auto* chips = new QVBoxLayout(chipsBlock_);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(6);
    chips->addWidget(new DesignLabel(QStringLiteral("Administrator accounts on this Mac"), TextMarkup::plain,
                                     designFont(12, QFont::DemiBold), &VantorPalette::muted));
    // However many administrators there are, their chips wrap onto further lines within the card.
    chipRow_ = new QWidget();
    new FlowLayout(8, 8, chipRow_);
    chips->addWidget(chipRow_);
    kidForm_->layout()->addWidget(chipsBlock_);
    kidInfo_ = new InfoBarView(InfoBarSeverity::info, QStringLiteral("Is that administrator account your kid's?"),
                               QStringLiteral("Sign in to it anyway. Setup will ask whose account it is and help you "
                                              "create a parent administrator account."));
    kidForm_->layout()->addWidget(kidInfo_);
    kidRow_ = new ChoiceRowButton(QStringLiteral("This is my kid's account"),
                                  QStringLiteral("Keep ") + userName +
                                      QStringLiteral(" as a standard account and sign in to an administrator account to "
                                                     "set up Norvale."));
    kidCard_ = choiceCard(kidRow_, kidForm_);
    shell->content()->addWidget(kidCard_);

    errorSlot_ = new BarSlot();
    shell->content()->addWidget(errorSlot_);
    shell->content()->addStretch(1);

    hint_ = new DesignLabel(QStringLiteral("Select whose account this is to continue."), TextMarkup::plain,
                            designFont(12.5), &VantorPalette::faint);
    shell->footer()->addWidget(hint_);
    progressRow_ = handoffProgressRow(QStringLiteral("Updating account privileges\u2026"));
    shell->footer()->addWidget(progressRow_);
    shell->footer()->addStretch(1);
    primary_ = new VantorButton(QStringLiteral("Continue"), VantorPrimaryButtonStyle{});
    shell->footer()->addWidget(primary_);

    connect(parentRow_, &QAbstractButton::clicked, this, [this] { answer(true); });
    connect(kidRow_, &QAbstractButton::clicked, this, [this] { answer(false); });
    connect(primary_, &QAbstractButton::clicked, this, &StandardAccountGateView::act);

    showAnswer();
    showChips();
    showError();
    observeWhileAlive(model_.handoffError, this, [this](const std::string&) { showError(); });
    observeWhileAlive(model_.isPreparingHandoff, this, [this](bool) { showFooter(); });
    observeWhileAlive(model_.adminAccountNames, this, [this](const auto&) { showChips(); });
}

void StandardAccountGateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (checkStarted_) return;
    checkStarted_ = true;
    checkBlankPassword(model_, this, [this](bool blank) { showBlankPasswordAnswer(blank); });
}

void StandardAccountGateView::showBlankPasswordAnswer(bool blank) {
    checkStarted_ = true;
    hasBlankPassword_ = blank;
    showAnswer();
}

QStringList StandardAccountGateView::chipNames() const {
    QStringList names;
    for (const auto* chip : chipRow_->findChildren<AdminChip*>(Qt::FindDirectChildrenOnly)) {
        if (!chip->isHidden()) names << chip->objectName();
    }
    return names;
}

void StandardAccountGateView::answer(bool isParent) {
    if (isParentAccount_ != isParent) model_.beacon().send({isParent ? "a-ao-self-s" : "a-ao-kid-s"});
    isParentAccount_ = isParent;
    showAnswer();
    // Choosing again, even the same card, puts the last failure away.
    model_.handoffError = "";
}

void StandardAccountGateView::act() {
    if (!isParentAccount_) return;
    if (!*isParentAccount_) {
        model_.logOutCurrentUser();
        return;
    }
    // What the fields hold now; the model checks them and says what is wrong.
    model_.promoteCurrentAccountToParent(hasBlankPassword_.value_or(false), password_->text().toStdString(),
                                         confirm_->text().toStdString());
}

void StandardAccountGateView::showHeading() {
    if (heading_ != nullptr) {
        heading_->hide();
        heading_->deleteLater();
    }
    const QString userName = QString::fromStdString(model_.currentUserName());
    heading_ = new StepHeading("person.badge.key.fill", currentPalette().warn,
                               QStringLiteral("Whose account is ") + userName + QStringLiteral("?"),
                               QStringLiteral("You are signed in as **") + userName +
                                   QStringLiteral("**, which is a standard account. Norvale setup needs an administrator "
                                                  "account."));
    headingHolder_->layout()->addWidget(heading_);
}

void StandardAccountGateView::showAnswer() {
    const bool parent = isParentAccount_ == true;
    const bool kid = isParentAccount_ == false;
    parentCard_->setSelected(parent);
    parentRow_->setMarked(parent);
    parentForm_->setVisible(parent);
    passwordBlock_->setVisible(hasBlankPassword_ == true);
    kidCard_->setSelected(kid);
    kidRow_->setMarked(kid);
    kidForm_->setVisible(kid);
    showFooter();
}

void StandardAccountGateView::showChips() {
    for (auto* chip : chipRow_->findChildren<AdminChip*>(Qt::FindDirectChildrenOnly)) {
        chip->hide();
        chip->deleteLater();
    }
    QLayout* flow = chipRow_->layout();
    while (QLayoutItem* item = flow->takeAt(0)) delete item;
    const auto& names = model_.adminAccountNames();
    for (const auto& name : names) flow->addWidget(new AdminChip(QString::fromStdString(name)));
    chipsBlock_->setVisible(!names.empty());
}

InfoBarView* StandardAccountGateView::errorBar() const { return errorSlot_->bar(); }

void StandardAccountGateView::showError() {
    const std::string& message = model_.handoffError();
    errorSlot_->showBar(message.empty()
                            ? nullptr
                            : new InfoBarView(InfoBarSeverity::error,
                                              QStringLiteral("Could not make ") +
                                                  QString::fromStdString(model_.currentUserName()) +
                                                  QStringLiteral(" an administrator"),
                                              QString::fromStdString(message)));
}

void StandardAccountGateView::showFooter() {
    const bool preparing = model_.isPreparingHandoff();
    hint_->setVisible(!isParentAccount_);
    progressRow_->setVisible(isParentAccount_ && preparing);
    if (!isParentAccount_) {
        primary_->setLabel(QStringLiteral("Continue"));
        primary_->setEnabled(false);
        setAccessibilityIdentifier(primary_, QString());
        return;
    }
    setAccessibilityIdentifier(primary_, QStringLiteral("SetupNextButton"));
    if (!*isParentAccount_) {
        primary_->setLabel(QStringLiteral("Log out now"));
        primary_->setEnabled(true);
        return;
    }
    primary_->setLabel(preparing ? QStringLiteral("Promoting...")
                                 : QStringLiteral("Make ") + QString::fromStdString(model_.currentUserName()) +
                                       QStringLiteral(" an administrator"));
    // Not before the password check has answered: an account without a password must not be
    // promoted without being given one.
    primary_->setEnabled(!preparing && hasBlankPassword_.has_value());
}

}  // namespace norvale::app
