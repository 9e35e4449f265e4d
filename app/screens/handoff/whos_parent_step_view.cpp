#include "handoff/whos_parent_step_view.hpp"

#include <cmath>

#include <QHBoxLayout>
#include <QPainter>
#include <QSpacerItem>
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
#include "handoff/handoff_form_parts.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "wizard/bar_slot.hpp"

namespace norvale::app {

namespace {

constexpr int kNameColumnWidth = 260;

// The radio mark of a card's row: a filled ring in `accent` when chosen, a plain ring in `faint`.
class RadioMark final : public QWidget {
public:
    RadioMark() {
        const int side = static_cast<int>(std::ceil(symbolSide(16)));
        setFixedSize(side, side + 1);
    }
    void setMarked(bool marked) {
        marked_ = marked;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const VantorPalette& palette = currentPalette();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF square(0, 1, width(), width());
        if (marked_) {
            paintSymbol(painter, square, "largecircle.fill.circle", palette.accent);
            return;
        }
        const double stroke = square.width() * 0.07;
        painter.setPen(QPen(palette.faint, stroke));
        painter.drawEllipse(square.center(), square.width() * 0.42, square.width() * 0.42);
    }

private:
    bool marked_ = false;
};

// "Password" and "Confirm password" side by side.
QWidget* passwordRow(QLineEdit* password, QLineEdit* confirm) {
    auto* row = new QWidget();
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(labelledField(fieldLabel(QStringLiteral("Password")), password), 1, Qt::AlignVCenter);
    layout->addWidget(labelledField(fieldLabel(QStringLiteral("Confirm password")), confirm), 1, Qt::AlignVCenter);
    return row;
}

InfoBarView* savePasswordBar() {
    return new InfoBarView(InfoBarSeverity::warning, QStringLiteral("Save this password somewhere safe"),
                           QStringLiteral("Norvale does not store this password and cannot recover it. You will need it "
                                          "to sign in as an administrator, install apps, or change Norvale on this Mac."));
}

std::string text(const QLineEdit* field) { return field->text().toStdString(); }

}  // namespace

ChoiceRowButton::ChoiceRowButton(const QString& title, const QString& description, QWidget* parent)
    : QAbstractButton(parent), mark_(new RadioMark()) {
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(mark_, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout();
    words->setSpacing(2);
    words->addWidget(new DesignLabel(title, TextMarkup::plain, designFont(14.5, QFont::DemiBold), &VantorPalette::ink));
    auto* detail = new DesignLabel(description, TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    detail->setWordWrap(true);
    words->addWidget(detail);
    row->addLayout(words, 1);
    // The whole row is the button: its parts let every click through to it.
    for (QWidget* part : findChildren<QWidget*>()) part->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ChoiceRowButton::setMarked(bool marked) {
    marked_ = marked;
    static_cast<RadioMark*>(mark_)->setMarked(marked);
}

void ChoiceRowButton::paintEvent(QPaintEvent*) {}

WhosParentStepView::WhosParentStepView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("WhosParentStepView"));
    const QString userName = QString::fromStdString(model_.currentUserName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new SetupShell(680, SetupShell::Header::shown);
    layout->addWidget(shell);
    shell->header()->addWidget(new StepProgressBar(1, 8));
    shell->content()->addWidget(new StepHeading(
        "person.badge.shield.checkmark.fill", std::nullopt, QStringLiteral("Who's the parent?"),
        QStringLiteral("This account will be this Mac's administrator. Your kid should not know its password.")));

    // The new-account card.
    newForm_ = formColumn();
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(12);
    nameField_ = new QLineEdit(QString::fromUtf8(contracts::MacParentHandoffLogic::defaultParentAccountName));
    nameField_->setObjectName(QStringLiteral("ParentAccountNameField"));
    nameField_->setPlaceholderText(QString::fromUtf8(contracts::MacParentHandoffLogic::defaultParentAccountName));
    nameColumn_ = labelledField(fieldLabel(QStringLiteral("Account name")), nameField_);
    nameRow->addWidget(nameColumn_, 1, Qt::AlignTop);
    currentLabel_ = fieldLabel(QStringLiteral("Current password for ") + userName);
    currentField_ = secureField(QStringLiteral("Enter ") + userName + QStringLiteral("'s password"),
                                QStringLiteral("CurrentAdminPasswordField"));
    currentColumn_ = labelledField(currentLabel_, currentField_);
    nameRow->addWidget(currentColumn_, 1, Qt::AlignTop);
    nameRowRest_ = new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
    nameRow->addSpacerItem(nameRowRest_);
    static_cast<QVBoxLayout*>(newForm_->layout())->addLayout(nameRow);
    currentNote_ = new DesignLabel(QStringLiteral("Current password grants the new parent account FileVault startup "
                                                  "unlock and macOS update access."),
                                   TextMarkup::plain, designFont(11.5), &VantorPalette::muted);
    currentNote_->setWordWrap(true);
    newForm_->layout()->addWidget(currentNote_);
    newPassword_ = secureField(QStringLiteral("Enter password"), QStringLiteral("NewParentPasswordField"));
    newConfirm_ = secureField(QStringLiteral("Confirm password"), QStringLiteral("NewParentConfirmField"));
    newForm_->layout()->addWidget(passwordRow(newPassword_, newConfirm_));
    newForm_->layout()->addWidget(savePasswordBar());
    newRow_ = new ChoiceRowButton(QStringLiteral("Create a parent account"),
                                  QStringLiteral("A new administrator account on this Mac, just for you."));
    newCard_ = choiceCard(newRow_, newForm_);
    shell->content()->addWidget(newCard_);

    // The existing-account card.
    existingForm_ = formColumn();
    auto* pickerRow = new QHBoxLayout();
    pickerRow->setSpacing(8);
    pickerRow->addWidget(fieldLabel(QStringLiteral("Account")));
    picker_ = new QComboBox();
    picker_->setObjectName(QStringLiteral("ExistingAccountPicker"));
    picker_->setMaximumWidth(320);
    picker_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pickerRow->addWidget(picker_, 1);
    pickerRow->addStretch(0);
    static_cast<QVBoxLayout*>(existingForm_->layout())->addLayout(pickerRow);
    existingStatus_ = new DesignLabel(QString(), TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    existingStatus_->setWordWrap(true);
    existingForm_->layout()->addWidget(existingStatus_);
    existingPassword_ = secureField(QStringLiteral("Enter password"), QStringLiteral("ExistingPasswordField"));
    existingConfirm_ = secureField(QStringLiteral("Confirm password"), QStringLiteral("ExistingConfirmField"));
    existingPasswordBlock_ = new QWidget();
    auto* block = new QVBoxLayout(existingPasswordBlock_);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(10);
    block->addWidget(passwordRow(existingPassword_, existingConfirm_));
    block->addWidget(savePasswordBar());
    existingForm_->layout()->addWidget(existingPasswordBlock_);
    existingRow_ = new ChoiceRowButton(QStringLiteral("Use an account already on this Mac"),
                                       QStringLiteral("Pick an account you already use. Norvale makes it an administrator."));
    existingCard_ = choiceCard(existingRow_, existingForm_);
    shell->content()->addWidget(existingCard_);

    errorSlot_ = new BarSlot();
    shell->content()->addWidget(errorSlot_);
    shell->content()->addStretch(1);

    back_ = new VantorButton(QStringLiteral("Back"), VantorSecondaryButtonStyle{});
    setAccessibilityIdentifier(back_, QStringLiteral("SetupBackButton"));
    shell->footer()->addWidget(back_);
    shell->footer()->addStretch(1);
    // The same words whether an account is made or an existing one promoted.
    progressRow_ = handoffProgressRow(QStringLiteral("Creating parent account\u2026"));
    shell->footer()->addWidget(progressRow_);
    next_ = new VantorButton(QStringLiteral("Next"), VantorPrimaryButtonStyle{});
    setAccessibilityIdentifier(next_, QStringLiteral("SetupNextButton"));
    shell->footer()->addWidget(next_);

    connect(newRow_, &QAbstractButton::clicked, this, [this] { choose(true); });
    connect(existingRow_, &QAbstractButton::clicked, this, [this] { choose(false); });
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) selectExisting(picker_->itemData(index).toString().toStdString());
    });
    connect(back_, &QAbstractButton::clicked, this, [this] {
        model_.handoffError = "";
        model_.parentHandoffSubstep = ParentHandoffSubstep::whoseAccount;
    });
    connect(next_, &QAbstractButton::clicked, this, &WhosParentStepView::next);

    showChoice();
    showSecureTokenColumn();
    showExistingStatus();
    showError();
    showPreparing();
    observeWhileAlive(model_.handoffError, this, [this](const std::string&) { showError(); });
    observeWhileAlive(model_.isPreparingHandoff, this, [this](bool) { showPreparing(); });
}

std::optional<contracts::MacExistingAccountCandidate> WhosParentStepView::chosenExisting() const {
    for (const auto& candidate : eligible_) {
        if (candidate.id() == selectedId_) return candidate;
    }
    if (eligible_.empty()) return std::nullopt;
    return eligible_.front();
}

void WhosParentStepView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loadedAccountInfo_) return;
    loadedAccountInfo_ = true;
    loadHandoffAccountInfo(model_, this, [this](HandoffAccountInfo info) { showAccountInfo(std::move(info)); });
}

void WhosParentStepView::showAccountInfo(HandoffAccountInfo info) {
    loadedAccountInfo_ = true;
    eligible_ = std::move(info.eligibleExisting);
    needsSecureTokenPassword_ = info.needsSecureTokenPassword;
    {
        // The entries are filled before anything is picked; the pick comes after, as one change.
        const QSignalBlocker quiet(picker_);
        picker_->clear();
        for (const auto& candidate : eligible_) {
            picker_->addItem(QString::fromStdString(candidate.userName) + QStringLiteral(" (") +
                                 (candidate.isAdmin ? QStringLiteral("Administrator") : QStringLiteral("Standard")) +
                                 QStringLiteral(")"),
                             QString::fromStdString(candidate.id()));
        }
    }
    if (selectedId_.empty() && !eligible_.empty()) selectExisting(eligible_.front().id());
    {
        const QSignalBlocker quiet(picker_);
        const int index = picker_->findData(QString::fromStdString(selectedId_));
        picker_->setCurrentIndex(index >= 0 ? index : 0);
    }
    showChoice();
    showSecureTokenColumn();
    showExistingStatus();
}

void WhosParentStepView::choose(bool createNew) {
    createNew_ = createNew;
    showChoice();
    model_.handoffError = "";
}

void WhosParentStepView::selectExisting(const std::string& id) {
    if (id == selectedId_) return;
    selectedId_ = id;
    // A password typed for one account is never carried over to another.
    existingPassword_->clear();
    existingConfirm_->clear();
    model_.handoffError = "";
    showExistingStatus();
}

void WhosParentStepView::showChoice() {
    existingCard_->setVisible(!eligible_.empty());
    newCard_->setSelected(createNew_);
    newRow_->setMarked(createNew_);
    newForm_->setVisible(createNew_);
    existingCard_->setSelected(!createNew_);
    existingRow_->setMarked(!createNew_);
    existingForm_->setVisible(!createNew_);
}

void WhosParentStepView::showSecureTokenColumn() {
    const bool needed = needsSecureTokenPassword_;
    currentColumn_->setVisible(needed);
    currentNote_->setVisible(needed);
    // Alone, the name column keeps to a narrow width; beside the password it shares the row.
    nameColumn_->setMaximumWidth(needed ? QWIDGETSIZE_MAX : kNameColumnWidth);
    nameRowRest_->changeSize(0, 0, needed ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Minimum);
    newForm_->layout()->invalidate();
}

void WhosParentStepView::showExistingStatus() {
    const auto chosen = chosenExisting();
    existingStatus_->setVisible(chosen.has_value());
    existingPasswordBlock_->setVisible(chosen && chosen->hasBlankPassword);
    if (!chosen) return;
    const QString name = QString::fromStdString(chosen->userName);
    if (chosen->hasBlankPassword) {
        existingStatus_->setSourceText(name + QStringLiteral(" does not have a password yet. Set one so your kid cannot "
                                                             "sign in as an administrator."));
    } else if (chosen->isAdmin) {
        existingStatus_->setSourceText(name + QStringLiteral(" is already an administrator with a password."));
    } else {
        existingStatus_->setSourceText(name + QStringLiteral(" already has a password and will be made an administrator."));
    }
}

InfoBarView* WhosParentStepView::errorBar() const { return errorSlot_->bar(); }

void WhosParentStepView::showError() {
    const std::string& message = model_.handoffError();
    errorSlot_->showBar(message.empty() ? nullptr
                                        : new InfoBarView(InfoBarSeverity::error, QStringLiteral("Cannot continue"),
                                                          QString::fromStdString(message)));
}

void WhosParentStepView::showPreparing() {
    const bool preparing = model_.isPreparingHandoff();
    back_->setEnabled(!preparing);
    progressRow_->setVisible(preparing);
    next_->setLabel(preparing ? QStringLiteral("Setting up...") : QStringLiteral("Next"));
    next_->setEnabled(!preparing);
}

void WhosParentStepView::next() {
    // Both cards' values go as typed; the model uses those of the chosen card.
    model_.prepareParentHandoff({.createNew = createNew_,
                                 .newAccountName = text(nameField_),
                                 .newPassword = text(newPassword_),
                                 .newConfirm = text(newConfirm_),
                                 .needsCurrentAdminPassword = needsSecureTokenPassword_,
                                 .currentAdminPassword = text(currentField_),
                                 .chosenExisting = chosenExisting(),
                                 .existingPassword = text(existingPassword_),
                                 .existingConfirm = text(existingConfirm_)});
}

}  // namespace norvale::app
