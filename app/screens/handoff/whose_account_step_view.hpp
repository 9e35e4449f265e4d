#pragma once
// The first page of the hand-off step: is the signed-in administrator account the parent's or a
// child's? Two equal cards answer it; the parent's leads on to pairing (or the child accounts on a
// paired computer), the child's to the page that prepares a parent account. There is no Next.

#include <QWidget>

namespace norvale::app {

class AppModel;
class ChoiceCard;
class DesignLabel;
class InfoBarView;
class StepHeading;
class VantorButton;

class WhoseAccountStepView final : public QWidget {
    Q_OBJECT

public:
    explicit WhoseAccountStepView(AppModel& model, QWidget* parent = nullptr);

    StepHeading* heading() const { return heading_; }
    ChoiceCard* parentCard() const { return parentCard_; }
    ChoiceCard* kidCard() const { return kidCard_; }
    // The description texts of the two cards, left to right.
    DesignLabel* parentDescription() const { return parentDescription_; }
    DesignLabel* kidDescription() const { return kidDescription_; }
    InfoBarView* warningBar() const { return warning_; }
    // Hidden once the wizard was resumed after a hand-off.
    VantorButton* backButton() const { return back_; }

private:
    AppModel& model_;
    StepHeading* heading_;
    ChoiceCard* parentCard_ = nullptr;
    ChoiceCard* kidCard_ = nullptr;
    DesignLabel* parentDescription_ = nullptr;
    DesignLabel* kidDescription_ = nullptr;
    InfoBarView* warning_;
    VantorButton* back_;
};

}  // namespace norvale::app
