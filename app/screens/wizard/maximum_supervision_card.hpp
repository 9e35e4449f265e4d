#pragma once
// The Maximum Supervision choice on the supervision step: the choice row, its "What this does"
// list, and, once the model has started a run, the run's status view, made anew for every phase.

#include <QWidget>

#include <string>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class MaximumSupervisionStatusView;
class SupervisionChoiceRow;
class SupervisionDetailsDisclosure;
class WizardCard;

class MaximumSupervisionCard final : public QWidget {
    Q_OBJECT

public:
    explicit MaximumSupervisionCard(ScreenContext context, QWidget* parent = nullptr);

    WizardCard* card() const { return card_; }
    SupervisionChoiceRow* choice() const { return choice_; }
    SupervisionDetailsDisclosure* details() const { return details_; }
    // None while the model has no phase.
    MaximumSupervisionStatusView* statusView() const { return status_; }

    // Follows the model's run-busy state.
    void showBusy();

private:
    void showPhase();

    ScreenContext context_;
    WizardCard* card_;
    SupervisionChoiceRow* choice_;
    SupervisionDetailsDisclosure* details_;
    MaximumSupervisionStatusView* status_ = nullptr;
    std::string shownKey_;
    std::string shownKind_;  // the stage of the run shown: "turning-on", "waiting" or "finished"
};

}  // namespace norvale::app
