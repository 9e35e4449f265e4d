#pragma once
// Shown on the setup page when the app starts in the new parent account after a hand-off: it
// greets the parent, confirms the account and lists what setup does next, then "Continue" hands
// back to the wizard (pairing, or the child accounts on a paired computer).

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

namespace norvale::app {

class AppModel;
class DesignLabel;
class StepBadge;
class StepHeading;
class StepProgressBar;
class VantorButton;
class InfoBarView;

// One "up next" row: its badge number and its text, whose "**" runs show bold.
struct RecapRow {
    int badge;
    QString text;
    bool operator==(const RecapRow&) const = default;
};

// The rows for a computer that is (or is not) paired and the hand-off's child name, empty when
// there is none.
std::vector<RecapRow> recapRows(bool paired, const std::string& childName);

class WelcomeBackRecapView final : public QWidget {
    Q_OBJECT

public:
    explicit WelcomeBackRecapView(AppModel& model, QWidget* parent = nullptr);

    StepProgressBar* progress() const { return progress_; }
    StepHeading* heading() const { return heading_; }
    InfoBarView* readyBar() const { return ready_; }
    // The shown rows, top to bottom.
    struct ShownRow {
        StepBadge* badge;
        DesignLabel* text;
    };
    const std::vector<ShownRow>& rows() const { return rows_; }
    VantorButton* continueButton() const { return continue_; }

private:
    // Fills the page again from the model: what it shows depends on the hand-off and the pairing.
    void redraw();

    AppModel& model_;
    QWidget* body_ = nullptr;
    StepProgressBar* progress_;
    StepHeading* heading_ = nullptr;
    InfoBarView* ready_ = nullptr;
    std::vector<ShownRow> rows_;
    VantorButton* continue_;
};

}  // namespace norvale::app
