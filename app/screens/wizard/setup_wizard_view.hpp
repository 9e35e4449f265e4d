#pragma once
// The setup guide: the step the model's `setupStep` names, inside the setup page frame with the
// progress above it and the footer below (Back, Next Step or Finish Setup, and a hint about pairing
// or skipping). Step 1, the parent hand-off, fills the page without the frame. The frame keeps no
// state of its own: it is rebuilt from the model whenever the step, the pairing or the resumed
// hand-off changes.

#include <QWidget>

#include <functional>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class DesignLabel;
class SetupShell;
class StepProgressBar;
class VantorButton;

class SetupWizardView final : public QWidget {
    Q_OBJECT

public:
    // The steps after the welcome step that the progress counts.
    static constexpr int totalSteps = 8;

    SetupWizardView(ScreenContext context, std::function<void()> onFinish, QWidget* parent = nullptr);

    // Whether Back is offered: never before step 1, and never from a wizard resumed after a hand-off
    // into the hand-off step or, once paired, back to pairing.
    static bool canShowBack(int step, bool resumedFromParentHandoff, bool isPaired);
    bool canShowBack() const;

    // What is shown now; null where the step has none (step 1 has no frame at all).
    QWidget* stepView() const { return stepView_; }
    SetupShell* frame() const { return frame_; }
    StepProgressBar* progressBar() const { return progress_; }
    VantorButton* backButton() const { return back_; }
    VantorButton* primaryButton() const { return primary_; }
    DesignLabel* hint() const { return hint_; }
    VantorButton* goToPairingButton() const { return goToPairing_; }

private:
    void showStep();
    void fillFooter();
    void moveTo(int step);

    ScreenContext context_;
    std::function<void()> onFinish_;
    QWidget* shown_ = nullptr;  // the frame, or step 1's view
    QWidget* stepView_ = nullptr;
    SetupShell* frame_ = nullptr;
    StepProgressBar* progress_ = nullptr;
    VantorButton* back_ = nullptr;
    VantorButton* primary_ = nullptr;
    DesignLabel* hint_ = nullptr;
    VantorButton* goToPairing_ = nullptr;
};

}  // namespace norvale::app
