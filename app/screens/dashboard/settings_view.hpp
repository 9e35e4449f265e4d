#pragma once
// The dashboard's Settings page: the safeguard switches and the remote settings, edited in the
// model's memory and installed by one save; pairing and unpairing with the family account; and the
// removal of the whole product after a confirmation. All the work is the model's.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <string>
#include <vector>

#include "dashboard/dashboard_parts.hpp"
#include "design/dashboard_style.hpp"
#include "design/message_text.hpp"
#include "norvale/contracts/vantor_safeguard_configuration.hpp"
#include "shell/shell_routes.hpp"

namespace norvale::app {

class AppModel;
class PairingCodeSources;
class PairingWaitingView;
class PairingWhyButton;
class Workspace;

class SettingsView final : public QWidget {
    Q_OBJECT

public:
    enum class PairingBlock { paired, waiting, codeEntry };

    // Which pairing block the model's configuration in memory calls for: paired is tested on the
    // values as stored, so a device id of spaces still counts.
    static PairingBlock pairingBlockFor(const AppModel& model);

    explicit SettingsView(ScreenContext context, QWidget* parent = nullptr);

    // The switch labelled `label`; none when there is no such switch.
    QCheckBox* toggle(const QString& label) const;
    QLineEdit* apiBaseUrlField() const { return apiBaseUrl_; }
    QLineEdit* deviceNameField() const { return deviceName_; }
    QPushButton* saveButton() const { return save_; }

    PairingBlock pairingBlock() const { return shownBlock_; }
    // The shown block's parts; none unless that block is shown.
    DashboardLabel* deviceIdText() const { return deviceId_; }
    QPushButton* unpairButton() const { return unpair_; }
    PairingWaitingView* waitingView() const { return waitingView_; }
    PairingWhyButton* whyButton() const { return why_; }
    PairingCodeSources* codeSources() const { return sources_; }
    QLineEdit* codeField() const { return codeField_; }
    QPushButton* pairButton() const { return pairButton_; }
    // The pair button's label while a pairing runs ("Pairing…" beside a progress indicator).
    QLabel* pairingLabel() const { return pairingLabel_; }
    // The line of enrollmentMessage under the block; hidden while it is empty.
    QWidget* enrollmentRow() const { return enrollmentRow_; }
    DashboardLabel* enrollmentText() const { return enrollmentText_; }

    QPushButton* removeButton() const { return remove_; }
    QWidget* removalProgress() const { return removalProgress_; }
    DashboardLabel* removalText() const { return removalText_; }
    bool showRemoveConfirmation() const { return showRemoveConfirmation_; }
    // The confirmation dialog while it is open.
    QMessageBox* removeConfirmation() const { return confirmation_; }
    // Its action button ("Remove Norvale Vantor") while it is open.
    QAbstractButton* confirmRemovalButton() const { return confirmRemoval_; }

private:
    QWidget* makeToggle(const QString& label, bool contracts::VantorSafeguardConfiguration::*field);
    void showConfiguration();
    void showPairingBlock();
    void showPairButton();
    void showEnrollment();
    void showRemoval();
    void openRemoveConfirmation();

    AppModel& model_;
    Workspace& workspace_;
    std::vector<std::pair<QCheckBox*, bool contracts::VantorSafeguardConfiguration::*>> toggles_;
    QLineEdit* apiBaseUrl_;
    QLineEdit* deviceName_;
    QPushButton* save_;

    QWidget* pairingHolder_;
    QWidget* pairingWidget_ = nullptr;
    std::string shownKey_;
    PairingBlock shownBlock_ = PairingBlock::codeEntry;
    DashboardLabel* deviceId_ = nullptr;
    QPushButton* unpair_ = nullptr;
    PairingWaitingView* waitingView_ = nullptr;
    PairingWhyButton* why_ = nullptr;
    PairingCodeSources* sources_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    SymbolButton* pairButton_ = nullptr;
    QWidget* pairingProgress_ = nullptr;
    QLabel* pairingLabel_ = nullptr;
    QWidget* enrollmentRow_;
    DashboardLabel* enrollmentText_;
    MessageText* enrollmentMessage_;

    QPushButton* remove_;
    QWidget* removalProgress_;
    DashboardLabel* removalText_;
    bool showRemoveConfirmation_ = false;
    QPointer<QMessageBox> confirmation_;
    QPointer<QAbstractButton> confirmRemoval_;
};

}  // namespace norvale::app
