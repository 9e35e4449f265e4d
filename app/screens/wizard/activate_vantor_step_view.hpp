#pragma once
// The wizard's supervision step: the parent picks Standard or Maximum Supervision and turns the
// safeguards on. The Standard card shows the activation's progress and result and offers to set up
// the background services when either is not loaded; the Maximum card follows a Maximum run. Both
// turn-on buttons wait while a run is busy. All the work is the model's.

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

#include "shell/shell_routes.hpp"

namespace norvale::app {

class DesignLabel;
class InfoBarView;
class MaximumSupervisionCard;
class SupervisionChoiceRow;
class SupervisionDetailsDisclosure;
class WizardCard;

class ActivateVantorStepView final : public QWidget {
    Q_OBJECT

public:
    // The bullets the wizard lists under Standard Supervision.
    static std::vector<QString> standardBullets();

    enum class ResultBar { none, success, error };

    ActivateVantorStepView(ScreenContext context, std::vector<QString> standardBullets, QWidget* parent = nullptr);

    WizardCard* standardCard() const { return standardCard_; }
    SupervisionChoiceRow* standardChoice() const { return standardChoice_; }
    SupervisionDetailsDisclosure* standardDetails() const { return standardDetails_; }
    // The progress row, shown while activating.
    QWidget* progressRow() const { return progressRow_; }
    ResultBar resultBarKind() const { return resultKind_; }
    // The shown result bar; none when no result bar shows.
    InfoBarView* resultBar() const { return resultBar_; }
    // Shown unless both the daemon and the session agent are loaded.
    InfoBarView* servicesBar() const { return servicesBar_; }
    MaximumSupervisionCard* maximumCard() const { return maximumCard_; }

private:
    void showActivation();

    AppModel& model_;
    WizardCard* standardCard_;
    SupervisionChoiceRow* standardChoice_ = nullptr;
    SupervisionDetailsDisclosure* standardDetails_ = nullptr;
    QWidget* progressRow_ = nullptr;
    QWidget* resultHolder_ = nullptr;
    ResultBar resultKind_ = ResultBar::none;
    std::string shownKey_;
    InfoBarView* resultBar_ = nullptr;
    InfoBarView* servicesBar_ = nullptr;
    MaximumSupervisionCard* maximumCard_ = nullptr;
};

}  // namespace norvale::app
