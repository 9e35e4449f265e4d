#include "wizard/pair_mac_step_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "wizard/small_progress_indicator.hpp"
#include "model/pairing_cancel_file.hpp"
#include "shell/model_observation.hpp"
#include "wizard/pairing_help_views.hpp"
#include "wizard/pairing_waiting_view.hpp"

namespace norvale::app {

namespace {

const QString approveText = QStringLiteral("Approve this Mac in the Norvale app on your phone.");

// A field bound both ways: a keystroke sets the model, and a change from the model rewrites the
// text only when it differs, so typing keeps its focus and cursor.
void bindField(QLineEdit* field, Published<std::string>& value) {
    field->setText(QString::fromStdString(value()));
    QObject::connect(field, &QLineEdit::textEdited, field, [&value](const QString& text) { value.set(text.toStdString()); });
    observeWhileAlive(value, field, [field](const std::string& now) {
        const QString text = QString::fromStdString(now);
        if (field->text() != text) field->setText(text);
    });
}

// What the status block shows, as a text: the block is made again only when this changes.
std::string statusKey(const AppModel& model, PairMacStepView::StatusBlock block) {
    using Block = PairMacStepView::StatusBlock;
    switch (block) {
        case Block::none: return "none";
        case Block::pairedBar: return "paired\n" + model.safeguards().remoteDeviceId;
        case Block::waitingCard: {
            const PairingWaitScreen& screen = *model.pairingWait();
            return "waiting\n" + screen.notice + (screen.isChecking ? "\n1" : "\n0") + (screen.waitEnded ? "1" : "0");
        }
        case Block::outcomeBar:
            return std::string("outcome\n") + (model.pairingSuccess() ? "1\n" : "0\n") + model.enrollmentMessage();
    }
    return {};
}

}  // namespace

PairMacStepView::StatusBlock PairMacStepView::statusBlockFor(const AppModel& model) {
    const auto& configuration = model.safeguards();
    // As stored, without trimming: a device id of spaces still counts here.
    if (configuration.remoteEnabled && !configuration.remoteDeviceId.empty()) return StatusBlock::pairedBar;
    if (model.pairingWait()) return StatusBlock::waitingCard;
    if (!model.enrollmentMessage().empty() && !model.isPairing()) return StatusBlock::outcomeBar;
    return StatusBlock::none;
}

PairMacStepView::PairMacStepView(ScreenContext context, QWidget* parent)
    : QWidget(parent), model_(context.model), statusHolder_(new QWidget()) {
    setObjectName(QStringLiteral("PairMacStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    why_ = new PairingWhyButton(context.workspace);
    column->addWidget(new StepHeading("link", std::nullopt, QStringLiteral("Step 2: Pair Mac with Parent Account"),
                                      QStringLiteral("Type the 6-digit pairing code to connect this Mac. No parent "
                                                     "account password is needed on this Mac."),
                                      why_));

    sources_ = new PairingCodeSources(context.workspace);
    sources_->setFont(designFont(13.5));
    column->addWidget(sources_);

    auto* statusLayout = new QVBoxLayout(statusHolder_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(statusHolder_);

    codeCard_ = new WizardCard(16, 12, false);
    auto* fields = new QHBoxLayout();
    fields->setSpacing(14);
    auto* codeColumn = new QVBoxLayout();
    codeColumn->setSpacing(4);
    codeColumn->addWidget(fieldLabel(QStringLiteral("Pairing code")));
    codeField_ = new QLineEdit();
    codeField_->setObjectName(QStringLiteral("PairingCodeField"));
    codeField_->setPlaceholderText(QStringLiteral("###-###"));
    codeField_->setFont(designMonospacedFont(16));
    codeField_->setFixedWidth(170);
    codeColumn->addWidget(codeField_);
    fields->addLayout(codeColumn);
    auto* nameColumn = new QVBoxLayout();
    nameColumn->setSpacing(4);
    nameColumn->addWidget(fieldLabel(QStringLiteral("Mac name")));
    nameField_ = new QLineEdit();
    nameField_->setObjectName(QStringLiteral("PairingDeviceNameField"));
    nameField_->setPlaceholderText(QStringLiteral("Living Room Mac"));
    nameColumn->addWidget(nameField_);
    fields->addLayout(nameColumn, 1);
    // The row is aligned to the top: both labels on one line, and the two fields, one as tall as
    // the other, on the next (the code's larger font would otherwise make its field the taller and
    // push the other column's label down).
    nameField_->setFixedHeight(codeField_->sizeHint().height());
    codeColumn->addStretch(1);
    nameColumn->addStretch(1);
    codeCard_->content()->addLayout(fields);
    bindField(codeField_, model_.pairingCode);
    bindField(nameField_, model_.deviceName);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(12);
    pairButton_ = new VantorButton(QStringLiteral("Pair Mac"), VantorPrimaryButtonStyle{.compact = true}, nullptr, "link");
    pairButton_->setObjectName(QStringLiteral("PairMacButton"));
    connect(pairButton_, &QAbstractButton::clicked, this, [this] { model_.pairDevice(); });
    actions->addWidget(pairButton_, 0, Qt::AlignVCenter);
    progress_ = new SmallProgressIndicator();
    actions->addWidget(progress_, 0, Qt::AlignVCenter);
    statusText_ = new DesignLabel(QString(), TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    statusText_->setWordWrap(true);
    statusText_->setMaximumHeight(QFontMetrics(statusText_->font()).lineSpacing() * 2 + 2);
    actions->addWidget(statusText_, 1, Qt::AlignVCenter);
    actions->addSpacing(4);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setObjectName(QStringLiteral("PairingCancelButton"));
    cancel_->setFont(designFont(11));
    connect(cancel_, &QPushButton::clicked, this, &PairMacStepView::cancelPairing);
    actions->addWidget(cancel_, 0, Qt::AlignVCenter);
    // Without a run the button sits at the leading edge, the rest of the row empty.
    actions->addStretch(0);
    codeCard_->content()->addLayout(actions);
    column->addWidget(codeCard_);
    column->addStretch(1);

    showStatusBlock();
    showPairingState();
    observeWhileAlive(model_.safeguards, this, [this](const auto&) { showStatusBlock(); });
    observeWhileAlive(model_.pairingWait, this, [this](const auto&) { showStatusBlock(); });
    observeWhileAlive(model_.pairingSuccess, this, [this](bool) { showStatusBlock(); });
    observeWhileAlive(model_.enrollmentMessage, this, [this](const auto&) {
        showStatusBlock();
        showPairingState();
    });
    observeWhileAlive(model_.isPairing, this, [this](bool) {
        showStatusBlock();
        showPairingState();
    });
}

void PairMacStepView::showStatusBlock() {
    const StatusBlock block = statusBlockFor(model_);
    codeCard_->setVisible(!model_.pairingWait());
    std::string key = statusKey(model_, block);
    if (statusWidget_ != nullptr && key == shownKey_) return;
    shownKey_ = std::move(key);
    shownBlock_ = block;
    if (statusWidget_ != nullptr) {
        // Later, not now: the change may come from a click on a button inside the old block.
        statusWidget_->hide();
        statusWidget_->deleteLater();
    }
    pairedBar_ = nullptr;
    outcomeBar_ = nullptr;
    waitingView_ = nullptr;
    QWidget* shown = nullptr;
    switch (block) {
        case StatusBlock::none: break;
        case StatusBlock::pairedBar:
            pairedBar_ = new InfoBarView(
                InfoBarSeverity::success, QStringLiteral("Mac paired"),
                QStringLiteral("Connected to family account (Device ID: ") + QString::fromStdString(model_.safeguards().remoteDeviceId) +
                    QStringLiteral(")."),
                QStringLiteral("Unpair"), [this] { model_.unpairDevice(); });
            shown = pairedBar_;
            break;
        case StatusBlock::waitingCard: {
            auto* card = new WizardCard(16, 12, false);
            waitingView_ = new PairingWaitingView(model_, *model_.pairingWait());
            card->content()->addWidget(waitingView_);
            shown = card;
            break;
        }
        case StatusBlock::outcomeBar: {
            const bool success = model_.pairingSuccess();
            outcomeBar_ = new InfoBarView(success ? InfoBarSeverity::success : InfoBarSeverity::warning,
                                          success ? QStringLiteral("Pairing complete") : QStringLiteral("Pairing notice"),
                                          QString::fromStdString(model_.enrollmentMessage()));
            shown = outcomeBar_;
            break;
        }
    }
    // An empty holder takes no room, so the column's spacing is not doubled.
    statusWidget_ = shown != nullptr ? shown : new QWidget();
    statusHolder_->layout()->addWidget(statusWidget_);
    statusHolder_->setVisible(shown != nullptr);
}

void PairMacStepView::showPairingState() {
    const bool pairing = model_.isPairing();
    pairButton_->setEnabled(!pairing);
    progress_->setVisible(pairing);
    statusText_->setVisible(pairing);
    cancel_->setVisible(pairing);
    const std::string& message = model_.enrollmentMessage();
    statusText_->setSourceText(message.empty() ? approveText : QString::fromStdString(message));
}

void PairMacStepView::cancelPairing() {
    if (!model_.pairingCancelFile) return;
    // The running helper watches for this file and ends with the verdict "cancelled"; the run
    // itself still ends the pairing state.
    (void)PairingCancelFile::create(*model_.pairingCancelFile);
    model_.enrollmentMessage = "Cancelling\u2026";
}

}  // namespace norvale::app
