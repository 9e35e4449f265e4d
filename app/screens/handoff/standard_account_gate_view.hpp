#pragma once
// Fills the window while the app runs in a standard account: setup needs an administrator, so the
// gate asks whose account this is. The parent's own account is promoted (a new password first when
// it has none); a child's stays standard, and the gate names the administrator accounts and offers
// to log out so setup runs from one of them. Made afresh each time the window comes to this route,
// so the answer and the typed passwords live only as long as one gate.

#include <QLineEdit>
#include <QWidget>

#include <optional>

namespace norvale::app {

class AppModel;
class BarSlot;
class ChoiceCard;
class ChoiceRowButton;
class DesignLabel;
class InfoBarView;
class StepHeading;
class VantorButton;

class StandardAccountGateView final : public QWidget {
    Q_OBJECT

public:
    explicit StandardAccountGateView(AppModel& model, QWidget* parent = nullptr);

    // None until a card is chosen; true for the parent's own account.
    std::optional<bool> isParentAccount() const { return isParentAccount_; }
    // The blank-password check's answer, once it has come.
    std::optional<bool> hasBlankPassword() const { return hasBlankPassword_; }
    // How the gallery shows the gate on an account without a password; the gate then starts no
    // check of its own.
    void showBlankPasswordAnswer(bool blank);

    StepHeading* heading() const { return heading_; }
    ChoiceCard* parentCard() const { return parentCard_; }
    ChoiceCard* kidCard() const { return kidCard_; }
    ChoiceRowButton* parentRow() const { return parentRow_; }
    ChoiceRowButton* kidRow() const { return kidRow_; }
    QWidget* parentForm() const { return parentForm_; }
    QWidget* kidForm() const { return kidForm_; }
    QWidget* passwordBlock() const { return passwordBlock_; }
    QLineEdit* passwordField() const { return password_; }
    QLineEdit* confirmField() const { return confirm_; }
    InfoBarView* savePasswordBar() const { return savePassword_; }
    // The administrator names shown as chips, in order; the block is hidden without any.
    QWidget* chipsBlock() const { return chipsBlock_; }
    QStringList chipNames() const;
    InfoBarView* kidInfoBar() const { return kidInfo_; }
    // None while the model holds no failure.
    InfoBarView* errorBar() const;
    DesignLabel* hint() const { return hint_; }
    QWidget* progressRow() const { return progressRow_; }
    VantorButton* primaryButton() const { return primary_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void answer(bool isParent);
    void act();
    void showHeading();
    void showAnswer();
    void showChips();
    void showError();
    void showFooter();

    AppModel& model_;
    std::optional<bool> isParentAccount_;
    std::optional<bool> hasBlankPassword_;
    bool checkStarted_ = false;

    QWidget* headingHolder_;
    StepHeading* heading_ = nullptr;
    ChoiceCard* parentCard_;
    ChoiceCard* kidCard_;
    ChoiceRowButton* parentRow_;
    ChoiceRowButton* kidRow_;
    QWidget* parentForm_;
    QWidget* kidForm_;
    QWidget* passwordBlock_;
    QLineEdit* password_;
    QLineEdit* confirm_;
    InfoBarView* savePassword_;
    QWidget* chipsBlock_;
    QWidget* chipRow_;
    InfoBarView* kidInfo_;
    BarSlot* errorSlot_;
    DesignLabel* hint_;
    QWidget* progressRow_;
    VantorButton* primary_;
};

}  // namespace norvale::app
