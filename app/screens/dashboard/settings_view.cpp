#include "dashboard/settings_view.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "dashboard/dashboard_parts.hpp"
#include "design/symbols.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "shell/shell_routes.hpp"
#include "wizard/pairing_help_views.hpp"
#include "wizard/pairing_waiting_view.hpp"
#include "wizard/small_progress_indicator.hpp"

namespace norvale::app {

namespace {

using Configuration = contracts::VantorSafeguardConfiguration;
using Button = SetupBeacon::HomeButton;

bool isBlank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
}

// A text field bound both ways to a field of the configuration in memory. A change from the model
// rewrites the text only when it differs, so typing keeps its cursor.
void setTextKeepingCursor(QLineEdit* field, const std::string& value) {
    const QString text = QString::fromStdString(value);
    if (field->text() != text) field->setText(text);
}

// The destructive look of a dashboard button: its text in red.
void markDestructive(QPushButton* button) {
    QPalette red = button->palette();
    red.setColor(QPalette::ButtonText, dashboardColor(DashboardColor::red));
    button->setPalette(red);
}

QVBoxLayout* section(QVBoxLayout* form, const QString& header) {
    auto* title = new DashboardLabel(header, TextStyle::headline);
    form->addWidget(title);
    auto* box = new QGroupBox();
    auto* content = new QVBoxLayout(box);
    form->addWidget(box);
    return content;
}

}  // namespace

SettingsView::PairingBlock SettingsView::pairingBlockFor(const AppModel& model) {
    const Configuration& configuration = model.safeguards();
    if (configuration.remoteEnabled && !configuration.remoteDeviceId.empty()) return PairingBlock::paired;
    if (model.pairingWait()) return PairingBlock::waiting;
    return PairingBlock::codeEntry;
}

SettingsView::SettingsView(ScreenContext context, QWidget* parent)
    : QWidget(parent),
      model_(context.model),
      workspace_(context.workspace),
      apiBaseUrl_(new QLineEdit()),
      deviceName_(new QLineEdit()),
      save_(new QPushButton(QStringLiteral("Save Safeguard Settings"))),
      pairingHolder_(new QWidget()),
      enrollmentRow_(new QWidget()),
      enrollmentText_(new DashboardLabel(QString(), TextStyle::callout, DashboardColor::secondary)),
      remove_(new QPushButton(QStringLiteral("Remove Norvale Vantor from This Mac\u2026"))),
      removalProgress_(new SmallProgressIndicator()),
      removalText_(new DashboardLabel(QString(), TextStyle::callout, DashboardColor::secondary)) {
    setObjectName(QStringLiteral("SettingsView"));
    auto* form = scrollingPageColumn(this, 8);

    using C = Configuration;
    auto* tamper = section(form, QStringLiteral("Tamper Protection"));
    tamper->addWidget(makeToggle(QStringLiteral("Tamper proofing"), &C::tamperProofingEnabled));
    tamper->addWidget(makeToggle(QStringLiteral("Prevent child admin accounts"), &C::childAdminPreventionEnabled));
    tamper->addWidget(makeToggle(QStringLiteral("Enforce service autostart"), &C::serviceAutoStartEnforcementEnabled));
    tamper->addWidget(makeToggle(QStringLiteral("System time safeguard"), &C::systemTimeSafeguardEnabled));
    auto* guard = section(form, QStringLiteral("Execution Guard"));
    guard->addWidget(makeToggle(QStringLiteral("Child process execution guard"), &C::childProcessExecutionGuardEnabled));
    guard->addWidget(makeToggle(QStringLiteral("Block unknown paths"), &C::childUnknownPathExecutableBlockEnabled));
    guard->addWidget(makeToggle(QStringLiteral("Block high-risk executables"), &C::childHighRiskExecutableBlockEnabled));

    form->addSpacing(8);
    save_->setObjectName(QStringLiteral("SaveSafeguardSettingsButton"));
    save_->setDefault(true);  // the filled look
    save_->setFont(dashboardFont(TextStyle::body));
    form->addWidget(save_, 0, Qt::AlignLeft);
    form->addSpacing(32);
    form->addWidget(dividerLine());
    form->addSpacing(32);

    // One save installs the whole configuration, remote settings included: nothing else here saves.
    auto* remote = section(form, QStringLiteral("Remote API Configuration"));
    remote->addWidget(makeToggle(QStringLiteral("Enable remote sync"), &C::remoteEnabled));
    auto* fields = new QFormLayout();
    apiBaseUrl_->setObjectName(QStringLiteral("RemoteApiBaseUrlField"));
    deviceName_->setObjectName(QStringLiteral("RemoteDeviceNameField"));
    fields->addRow(new DashboardLabel(QStringLiteral("API base URL"), TextStyle::body), apiBaseUrl_);
    fields->addRow(new DashboardLabel(QStringLiteral("Device name"), TextStyle::body), deviceName_);
    remote->addLayout(fields);
    connect(apiBaseUrl_, &QLineEdit::textEdited, this, [this](const QString& text) {
        auto configuration = model_.safeguards();
        configuration.remoteApiBaseUrl = text.toStdString();
        model_.safeguards.set(std::move(configuration));
    });
    connect(deviceName_, &QLineEdit::textEdited, this, [this](const QString& text) {
        auto configuration = model_.safeguards();
        configuration.remoteDeviceName = text.toStdString();
        model_.safeguards.set(std::move(configuration));
    });

    form->addSpacing(8);
    auto* pairing = section(form, QStringLiteral("Device Pairing"));
    auto* holderLayout = new QVBoxLayout(pairingHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    pairing->addWidget(pairingHolder_);
    auto* enrollment = new QHBoxLayout(enrollmentRow_);
    enrollment->setContentsMargins(0, 4, 0, 0);
    enrollment->addWidget(new SymbolView("info.circle", 12, [] { return dashboardColor(DashboardColor::blue); }), 0,
                          Qt::AlignVCenter);
    enrollmentText_->setWordWrap(true);
    enrollmentMessage_ = new MessageText(enrollmentText_);
    enrollment->addWidget(enrollmentMessage_, 1, Qt::AlignVCenter);
    pairing->addWidget(enrollmentRow_);

    auto* removal = section(form, QStringLiteral("Remove from This Mac"));
    auto* removalNote = new DashboardLabel(
        QStringLiteral("Removes Norvale Vantor, its limits and its data from this Mac. Your family account and your "
                       "other devices stay as they are. Child accounts stay standard users."),
        TextStyle::subheadline, DashboardColor::secondary);
    removalNote->setWordWrap(true);
    removal->addWidget(removalNote);
    remove_->setObjectName(QStringLiteral("RemoveProductButton"));
    remove_->setFont(dashboardFont(TextStyle::body));
    markDestructive(remove_);
    removal->addWidget(remove_, 0, Qt::AlignLeft);
    removal->addWidget(removalProgress_, 0, Qt::AlignLeft);
    removalText_->setWordWrap(true);
    removal->addWidget(removalText_);
    form->addStretch(1);

    connect(save_, &QPushButton::clicked, this, [this] {
        model_.homeButton(Button::save);
        model_.saveSafeguards();
    });
    connect(remove_, &QPushButton::clicked, this, &SettingsView::openRemoveConfirmation);

    showConfiguration();
    showPairingBlock();
    showEnrollment();
    showRemoval();
    observeWhileAlive(model_.safeguards, this, [this](const auto&) {
        showConfiguration();
        showPairingBlock();
    });
    observeWhileAlive(model_.pairingWait, this, [this](const auto&) { showPairingBlock(); });
    observeWhileAlive(model_.pairingCode, this, [this](const std::string& code) {
        if (codeField_ != nullptr) setTextKeepingCursor(codeField_, code);
        showPairButton();
    });
    observeWhileAlive(model_.isPairing, this, [this](bool) { showPairButton(); });
    observeWhileAlive(model_.enrollmentMessage, this, [this](const auto&) { showEnrollment(); });
    observeWhileAlive(model_.isRemoving, this, [this](bool) { showRemoval(); });
    observeWhileAlive(model_.removalMessage, this, [this](const auto&) { showRemoval(); });
}

QWidget* SettingsView::makeToggle(const QString& label, bool Configuration::*field) {
    auto* box = new QCheckBox(label);
    box->setFont(dashboardFont(TextStyle::body));
    // Memory only: the switches change the model's configuration, and the save installs it.
    connect(box, &QCheckBox::toggled, this, [this, field](bool on) {
        auto configuration = model_.safeguards();
        configuration.*field = on;
        model_.safeguards.set(std::move(configuration));
    });
    toggles_.emplace_back(box, field);
    return box;
}

QCheckBox* SettingsView::toggle(const QString& label) const {
    for (const auto& [box, field] : toggles_) {
        if (box->text() == label) return box;
    }
    return nullptr;
}

void SettingsView::showConfiguration() {
    const Configuration& configuration = model_.safeguards();
    for (const auto& [box, field] : toggles_) {
        const QSignalBlocker quiet(box);
        box->setChecked(configuration.*field);
    }
    setTextKeepingCursor(apiBaseUrl_, configuration.remoteApiBaseUrl);
    setTextKeepingCursor(deviceName_, configuration.remoteDeviceName);
}

void SettingsView::showPairingBlock() {
    const PairingBlock block = pairingBlockFor(model_);
    std::string key;
    switch (block) {
        case PairingBlock::paired: key = "paired\n" + model_.safeguards().remoteDeviceId; break;
        case PairingBlock::waiting: {
            const PairingWaitScreen& screen = *model_.pairingWait();
            key = "waiting\n" + screen.notice + (screen.isChecking ? "\n1" : "\n0") + (screen.waitEnded ? "1" : "0");
            break;
        }
        case PairingBlock::codeEntry: key = "code"; break;
    }
    // Made again only when what it shows changes, so typing in the code field keeps its focus.
    if (pairingWidget_ != nullptr && key == shownKey_) return;
    shownKey_ = std::move(key);
    shownBlock_ = block;
    if (pairingWidget_ != nullptr) {
        // Later, not now: the change may come from a click on a button inside the old block.
        pairingWidget_->hide();
        pairingWidget_->deleteLater();
    }
    deviceId_ = nullptr;
    unpair_ = nullptr;
    waitingView_ = nullptr;
    why_ = nullptr;
    sources_ = nullptr;
    codeField_ = nullptr;
    pairButton_ = nullptr;
    pairingProgress_ = nullptr;
    pairingLabel_ = nullptr;

    switch (block) {
        case PairingBlock::paired: {
            pairingWidget_ = new QWidget();
            auto* row = new QHBoxLayout(pairingWidget_);
            row->setContentsMargins(0, 4, 0, 4);
            row->addWidget(new SymbolView("checkmark.seal.fill", textStyles()[static_cast<int>(TextStyle::title2)].size,
                                          [] { return dashboardColor(DashboardColor::green); }),
                           0, Qt::AlignVCenter);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(2);
            texts->addWidget(new DashboardLabel(QStringLiteral("Device Paired"), TextStyle::headline));
            deviceId_ = new DashboardLabel(QStringLiteral("ID: ") + QString::fromStdString(model_.safeguards().remoteDeviceId),
                                           TextStyle::caption, DashboardColor::secondary);
            texts->addWidget(deviceId_);
            row->addLayout(texts);
            row->addStretch(1);
            unpair_ = new QPushButton(QStringLiteral("Unpair Device"));
            unpair_->setObjectName(QStringLiteral("UnpairDeviceButton"));
            unpair_->setFont(dashboardFont(TextStyle::body));
            markDestructive(unpair_);
            connect(unpair_, &QPushButton::clicked, this, [this] {
                model_.homeButton(Button::unpair);
                model_.unpairDevice();
            });
            row->addWidget(unpair_, 0, Qt::AlignVCenter);
            break;
        }
        case PairingBlock::waiting: {
            pairingWidget_ = new QWidget();
            auto* column = new QVBoxLayout(pairingWidget_);
            column->setContentsMargins(0, 4, 0, 4);
            waitingView_ = new PairingWaitingView(model_, *model_.pairingWait());
            column->addWidget(waitingView_);
            break;
        }
        case PairingBlock::codeEntry: {
            pairingWidget_ = new QWidget();
            auto* column = new QVBoxLayout(pairingWidget_);
            column->setContentsMargins(0, 4, 0, 4);
            column->setSpacing(12);
            why_ = new PairingWhyButton(workspace_);
            column->addWidget(why_, 0, Qt::AlignLeft);
            column->addWidget(new DashboardLabel(QStringLiteral("Type the 6-digit pairing code."), TextStyle::subheadline,
                                                 DashboardColor::secondary));
            sources_ = new PairingCodeSources(workspace_);
            sources_->setFont(dashboardFont(TextStyle::subheadline));
            column->addWidget(sources_, 0, Qt::AlignLeft);
            auto* row = new QHBoxLayout();
            codeField_ = new QLineEdit(QString::fromStdString(model_.pairingCode()));
            codeField_->setObjectName(QStringLiteral("SettingsPairingCodeField"));
            codeField_->setPlaceholderText(QStringLiteral("Pairing code (e.g. 123-456)"));
            codeField_->setMaximumWidth(220);
            connect(codeField_, &QLineEdit::textEdited, this,
                    [this](const QString& text) { model_.pairingCode.set(text.toStdString()); });
            row->addWidget(codeField_, 1, Qt::AlignVCenter);
            pairButton_ = new SymbolButton(QString(), {}, 14);
            pairButton_->setObjectName(QStringLiteral("SettingsPairDeviceButton"));
            pairButton_->setDefault(true);
            pairButton_->setFont(dashboardFont(TextStyle::body));
            // The running label is a row inside the button: a small progress indicator and "Pairing…".
            auto* running = new QHBoxLayout(pairButton_);
            running->setContentsMargins(10, 2, 10, 2);
            running->setSpacing(6);
            pairingProgress_ = new SmallProgressIndicator();
            pairingLabel_ = new QLabel(QStringLiteral("Pairing\u2026"));
            pairingLabel_->setFont(dashboardFont(TextStyle::body));
            running->addWidget(pairingProgress_, 0, Qt::AlignVCenter);
            running->addWidget(pairingLabel_, 0, Qt::AlignVCenter);
            connect(pairButton_, &QPushButton::clicked, this, [this] {
                model_.homeButton(Button::pair);
                model_.pairDevice();
            });
            row->addWidget(pairButton_, 0, Qt::AlignVCenter);
            row->addStretch(1);
            column->addLayout(row);
            break;
        }
    }
    // Always its full height: the page scrolls rather than squeezing the block.
    pairingWidget_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    pairingHolder_->layout()->addWidget(pairingWidget_);
    showPairButton();
}

void SettingsView::showPairButton() {
    if (pairButton_ == nullptr) return;
    const bool pairing = model_.isPairing();
    pairingProgress_->setVisible(pairing);
    pairingLabel_->setVisible(pairing);
    if (pairing) {
        pairButton_->setText(QString());
        pairButton_->setSymbol({});
    } else {
        pairButton_->setText(QStringLiteral("Pair Device"));
        pairButton_->setSymbol("link");
    }
    pairButton_->setEnabled(!pairing && !isBlank(model_.pairingCode()));
}

void SettingsView::showEnrollment() {
    enrollmentMessage_->setMessage(QString::fromStdString(model_.enrollmentMessage()));
    enrollmentRow_->setVisible(!model_.enrollmentMessage().empty());
}

void SettingsView::showRemoval() {
    remove_->setEnabled(!model_.isRemoving());
    removalProgress_->setVisible(model_.isRemoving());
    removalText_->setText(QString::fromStdString(model_.removalMessage()));
    removalText_->setVisible(!model_.removalMessage().empty());
}

void SettingsView::openRemoveConfirmation() {
    if (confirmation_) return;
    showRemoveConfirmation_ = true;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("RemoveConfirmation"));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Remove Norvale Vantor from this Mac?"));
    box->setText(QStringLiteral("Remove Norvale Vantor from this Mac?"));
    box->setInformativeText(QStringLiteral("Limits stop on this Mac straight away. You will need an administrator password."));
    auto* confirm = box->addButton(QStringLiteral("Remove Norvale Vantor"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    confirmation_ = box;
    confirmRemoval_ = confirm;
    connect(box, &QMessageBox::buttonClicked, this, [this, confirm](QAbstractButton* clicked) {
        if (clicked != confirm) return;
        model_.homeButton(Button::uninstall);
        model_.removeFromThisMac();
    });
    connect(box, &QDialog::finished, this, [this] { showRemoveConfirmation_ = false; });
    // Window-modal and not blocking: the page keeps running its event loop while the dialog is up.
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

}  // namespace norvale::app
