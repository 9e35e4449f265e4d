#pragma once
// Fills the window while a hand-off waits for its parent account: it tells the signed-in user to
// log out and sign in as the parent, warns that supervision is not on yet, and lets an
// administrator start over. The parent and child names come from the route's record, which the
// shell hands in; the model's own fields supply only the signed-in user and the start-over outcome.

#include <QWidget>

#include "norvale/contracts/vantor_setup_handoff.hpp"

namespace norvale::app {

class AppModel;
class BarSlot;
class InfoBarView;
class StepHeading;
class VantorButton;

class WaitingForParentGateView final : public QWidget {
    Q_OBJECT

public:
    WaitingForParentGateView(AppModel& model, contracts::VantorSetupHandoff handoff, QWidget* parent = nullptr);

    StepHeading* heading() const { return heading_; }
    InfoBarView* warningBar() const { return warning_; }
    // None while the model holds no start-over failure.
    InfoBarView* errorBar() const;
    // Shown only while the signed-in account is an administrator.
    VantorButton* startOverButton() const { return startOver_; }
    VantorButton* logOutButton() const { return logOut_; }

private:
    void showError();

    AppModel& model_;
    BarSlot* errorSlot_;
    StepHeading* heading_;
    InfoBarView* warning_;
    VantorButton* startOver_;
    VantorButton* logOut_;
};

}  // namespace norvale::app
