#pragma once
// The wizard's last step: whether the Norvale service has Full Disk Access (which it needs to turn
// Lumisk in Safari back on by itself), the controls to grant it and to read the service's report
// again, and the word that setup is complete. The wizard's footer finishes setup; the step shows
// the same whether or not the Mac is paired.

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "design/palette.hpp"
#include "shell/shell_routes.hpp"

namespace norvale::app {

class InfoBarView;
class PillBadge;
class VantorButton;
class WizardCard;

class FinishStepView final : public QWidget {
    Q_OBJECT

public:
    // The pill for the service's last report of its access (none: it has not reported).
    struct AccessPill {
        QString text;
        PaletteRole foreground;
        PaletteRole background;
    };
    static AccessPill accessPill(std::optional<bool> access);

    // `onFinish` is the wizard's finish action, which the footer runs.
    FinishStepView(ScreenContext context, std::function<void()> onFinish, QWidget* parent = nullptr);

    // The pill of the service's last report: its text and colours.
    PillBadge* accessPill() const { return pill_; }
    VantorButton* openAccessButton() const { return openAccess_; }
    VantorButton* showServiceButton() const { return showService_; }
    VantorButton* checkAgainButton() const { return checkAgain_; }
    InfoBarView* completeBar() const { return completeBar_; }

private:
    void showAccess(std::optional<bool> access);

    AppModel& model_;
    std::function<void()> onFinish_;
    WizardCard* card_;
    QWidget* pillHolder_;
    PillBadge* pill_ = nullptr;
    VantorButton* openAccess_;
    VantorButton* showService_;
    VantorButton* checkAgain_;
    InfoBarView* completeBar_;
};

}  // namespace norvale::app
