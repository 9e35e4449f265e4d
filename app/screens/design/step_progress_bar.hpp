#pragma once
// The wizard's progress: one mark per step (a capsule for the current step, accent dots for steps
// done, `line` dots for steps to come) and the caption "Step N of M" at the end of the row.

#include <QString>
#include <QWidget>

#include <vector>

namespace norvale::app {

enum class StepMark { done, current, toCome };

// The marks of steps 1..totalSteps around `currentStep`; a current step outside that range (0, or
// past the end) leaves every mark a dot.
std::vector<StepMark> stepMarks(int currentStep, int totalSteps);
QString stepCaption(int currentStep, int totalSteps);

class StepProgressBar final : public QWidget {
    Q_OBJECT

public:
    StepProgressBar(int currentStep, int totalSteps, QWidget* parent = nullptr);

    void setStep(int currentStep, int totalSteps);
    int currentStep() const { return current_; }
    int totalSteps() const { return total_; }

    // Where the mark of step `step` (from 1) is drawn.
    QRectF markRect(int step) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int current_;
    int total_;
};

}  // namespace norvale::app
