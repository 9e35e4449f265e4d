#pragma once
// How far a Maximum Supervision run has come, inside the Maximum card: the safeguards being turned
// on, the wait for the service's Full Disk Access (the steps to follow, the status line and the
// controls that help), or the run's result as one bar. The view draws the phase it is given; the
// card makes a new one for every new phase. The run and every effect belong to the model and the
// workspace.

#include <QPushButton>
#include <QWidget>

#include <vector>

#include "model/maximum_supervision_phase.hpp"
#include "shell/shell_routes.hpp"

namespace norvale::app {

class DesignLabel;
class InfoBarView;
class StepBadge;

class MaximumSupervisionStatusView final : public QWidget {
    Q_OBJECT

public:
    // The minutes the model waits for the access, as the status line says them.
    static constexpr int waitMinutes = 5;

    // The waiting phase's status line for the service's last report.
    static QString waitingLine(std::optional<bool> lastReport);
    // The finished bar's message: the result's text and, for failed safeguards, the activation
    // message, the empty ones left out.
    static QString resultMessage(const maximum_supervision::Result& result, const std::string& activationMessage);

    MaximumSupervisionStatusView(ScreenContext context, maximum_supervision::Phase phase, QWidget* parent = nullptr);

    const maximum_supervision::Phase& phase() const { return phase_; }

    // Turning on: the progress text.
    DesignLabel* progressText() const { return progressText_; }
    // Waiting: the title, the numbered steps, the status line and the four buttons.
    DesignLabel* waitingTitle() const { return waitingTitle_; }
    const std::vector<StepBadge*>& guidanceBadges() const { return badges_; }
    const std::vector<DesignLabel*>& guidanceTexts() const { return guidance_; }
    DesignLabel* statusLine() const { return statusLine_; }
    QPushButton* openAccessButton() const { return openAccess_; }
    QPushButton* showServiceButton() const { return showService_; }
    QPushButton* finishWithoutButton() const { return finishWithout_; }
    QPushButton* restartButton() const { return restart_; }
    // Finished: the result bar.
    InfoBarView* resultBar() const { return resultBar_; }

private:
    void buildTurningOn();
    void buildWaiting(std::optional<bool> lastReport);
    void buildFinished(const maximum_supervision::Result& result);

    AppModel& model_;
    Workspace& workspace_;
    maximum_supervision::Phase phase_;
    DesignLabel* progressText_ = nullptr;
    DesignLabel* waitingTitle_ = nullptr;
    std::vector<StepBadge*> badges_;
    std::vector<DesignLabel*> guidance_;
    DesignLabel* statusLine_ = nullptr;
    QPushButton* openAccess_ = nullptr;
    QPushButton* showService_ = nullptr;
    QPushButton* finishWithout_ = nullptr;
    QPushButton* restart_ = nullptr;
    InfoBarView* resultBar_ = nullptr;
};

}  // namespace norvale::app
