#pragma once
// The wizard's pairing step: the parent types the code from the web site or the phone app, may name
// the computer, presses "Pair Mac" and approves it on the other side. Above the code entry one
// status block tells where pairing stands: paired (with "Unpair"), waiting for the approval, or
// how the last run ended. All the work is the model's; the step binds the two fields, starts and
// cancels a run, and follows the model's fields as they change.

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <string>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class DesignLabel;
class InfoBarView;
class PairingCodeSources;
class PairingWaitingView;
class PairingWhyButton;
class VantorButton;
class WizardCard;

class PairMacStepView final : public QWidget {
    Q_OBJECT

public:
    enum class StatusBlock { none, pairedBar, waitingCard, outcomeBar };

    // Which status block the model's state calls for.
    static StatusBlock statusBlockFor(const AppModel& model);

    explicit PairMacStepView(ScreenContext context, QWidget* parent = nullptr);

    StatusBlock statusBlock() const { return shownBlock_; }
    // The shown block's widgets; none unless that block is shown.
    InfoBarView* pairedBar() const { return pairedBar_; }
    InfoBarView* outcomeBar() const { return outcomeBar_; }
    PairingWaitingView* waitingView() const { return waitingView_; }

    PairingWhyButton* whyButton() const { return why_; }
    PairingCodeSources* codeSources() const { return sources_; }
    WizardCard* codeCard() const { return codeCard_; }
    QLineEdit* codeField() const { return codeField_; }
    QLineEdit* nameField() const { return nameField_; }
    VantorButton* pairButton() const { return pairButton_; }
    QWidget* progress() const { return progress_; }
    DesignLabel* statusText() const { return statusText_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    void showStatusBlock();
    void showPairingState();
    void cancelPairing();

    AppModel& model_;
    StatusBlock shownBlock_ = StatusBlock::none;
    std::string shownKey_;
    QWidget* statusHolder_;
    QWidget* statusWidget_ = nullptr;
    InfoBarView* pairedBar_ = nullptr;
    InfoBarView* outcomeBar_ = nullptr;
    PairingWaitingView* waitingView_ = nullptr;
    PairingWhyButton* why_ = nullptr;
    PairingCodeSources* sources_ = nullptr;
    WizardCard* codeCard_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    VantorButton* pairButton_ = nullptr;
    QWidget* progress_ = nullptr;
    DesignLabel* statusText_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

}  // namespace norvale::app
