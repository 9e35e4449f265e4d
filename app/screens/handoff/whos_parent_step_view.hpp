#pragma once
// The second page of the hand-off step: who will be the parent administrator. Either a new account
// (name and password typed here) or an account already on the computer (picked from a list, given
// a password when it has none). Next hands every typed value to the model, which checks them,
// prepares the hand-off and says how it went through its fields; the page checks nothing itself.
// The typed values live only in this page and in the call to the model.

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "handoff/handoff_account_load.hpp"
#include "norvale/contracts/mac_parent_handoff_logic.hpp"

class QSpacerItem;

namespace norvale::app {

class AppModel;
class BarSlot;
class ChoiceCard;
class DesignLabel;
class InfoBarView;
class VantorButton;

// A card's clickable row: a radio mark, the title and the description. It draws no chrome of its own.
class ChoiceRowButton final : public QAbstractButton {
    Q_OBJECT

public:
    ChoiceRowButton(const QString& title, const QString& description, QWidget* parent = nullptr);
    void setMarked(bool marked);
    bool isMarked() const { return marked_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* mark_;
    bool marked_ = false;
};

class WhosParentStepView final : public QWidget {
    Q_OBJECT

public:
    explicit WhosParentStepView(AppModel& model, QWidget* parent = nullptr);

    // The account load's result; also how the gallery shows the page with accounts to pick from.
    // The page then starts no load of its own.
    void showAccountInfo(HandoffAccountInfo info);

    bool createNew() const { return createNew_; }
    bool needsSecureTokenPassword() const { return needsSecureTokenPassword_; }
    const std::vector<contracts::MacExistingAccountCandidate>& eligibleExisting() const { return eligible_; }
    const std::string& selectedExistingId() const { return selectedId_; }
    // The candidate picked, else the first; none without candidates.
    std::optional<contracts::MacExistingAccountCandidate> chosenExisting() const;

    ChoiceCard* newCard() const { return newCard_; }
    ChoiceCard* existingCard() const { return existingCard_; }
    ChoiceRowButton* newRow() const { return newRow_; }
    ChoiceRowButton* existingRow() const { return existingRow_; }
    QWidget* newForm() const { return newForm_; }
    QWidget* existingForm() const { return existingForm_; }

    QLineEdit* nameField() const { return nameField_; }
    QWidget* nameColumn() const { return nameColumn_; }
    QWidget* currentPasswordColumn() const { return currentColumn_; }
    DesignLabel* currentPasswordLabel() const { return currentLabel_; }
    QLineEdit* currentPasswordField() const { return currentField_; }
    QLineEdit* newPasswordField() const { return newPassword_; }
    QLineEdit* newConfirmField() const { return newConfirm_; }

    QComboBox* accountPicker() const { return picker_; }
    DesignLabel* existingStatus() const { return existingStatus_; }
    QWidget* existingPasswordBlock() const { return existingPasswordBlock_; }
    QLineEdit* existingPasswordField() const { return existingPassword_; }
    QLineEdit* existingConfirmField() const { return existingConfirm_; }

    // None while the model holds no failure.
    InfoBarView* errorBar() const;
    QWidget* progressRow() const { return progressRow_; }
    VantorButton* backButton() const { return back_; }
    VantorButton* nextButton() const { return next_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose(bool createNew);
    void selectExisting(const std::string& id);
    void showChoice();
    void showSecureTokenColumn();
    void showExistingStatus();
    void showError();
    void showPreparing();
    void next();

    AppModel& model_;
    bool createNew_ = true;
    std::vector<contracts::MacExistingAccountCandidate> eligible_;
    std::string selectedId_;
    bool needsSecureTokenPassword_ = false;
    bool loadedAccountInfo_ = false;

    ChoiceCard* newCard_;
    ChoiceCard* existingCard_;
    ChoiceRowButton* newRow_;
    ChoiceRowButton* existingRow_;
    QWidget* newForm_;
    QWidget* existingForm_;
    QWidget* nameColumn_;
    QLineEdit* nameField_;
    QSpacerItem* nameRowRest_;
    QWidget* currentColumn_;
    DesignLabel* currentLabel_;
    QLineEdit* currentField_;
    DesignLabel* currentNote_;
    QLineEdit* newPassword_;
    QLineEdit* newConfirm_;
    QComboBox* picker_;
    DesignLabel* existingStatus_;
    QWidget* existingPasswordBlock_;
    QLineEdit* existingPassword_;
    QLineEdit* existingConfirm_;
    BarSlot* errorSlot_;
    VantorButton* back_;
    QWidget* progressRow_;
    VantorButton* next_;
};

}  // namespace norvale::app
