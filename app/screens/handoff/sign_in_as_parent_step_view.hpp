#pragma once
// The hand-off step's last page, once the parent account is prepared: setup cannot go on in the
// child's account, so the page says how to reach the parent account (log out, sign in there, setup
// resumes by itself) and offers to log out at once. The names come from the hand-off record, or
// from the default parent name and the signed-in account when there is none.

#include <QString>
#include <QWidget>

#include <array>

namespace norvale::app {

class AppModel;
class DesignLabel;
class InfoBarView;
class StepHeading;
class VantorButton;

// The three instruction rows, top to bottom, their "**" runs shown bold.
std::array<QString, 3> signInInstructionRows(const QString& parentName, const QString& childName, bool passwordSet);

class SignInAsParentStepView final : public QWidget {
    Q_OBJECT

public:
    explicit SignInAsParentStepView(AppModel& model, QWidget* parent = nullptr);

    StepHeading* heading() const { return heading_; }
    const std::array<DesignLabel*, 3>& rows() const { return rows_; }
    InfoBarView* warningBar() const { return warning_; }
    VantorButton* backButton() const { return back_; }
    VantorButton* logOutButton() const { return logOut_; }

private:
    // Fills in the names again from the model's hand-off record.
    void redraw();

    AppModel& model_;
    StepHeading* heading_;
    std::array<DesignLabel*, 3> rows_{};
    InfoBarView* warning_;
    VantorButton* back_;
    VantorButton* logOut_;
};

}  // namespace norvale::app
