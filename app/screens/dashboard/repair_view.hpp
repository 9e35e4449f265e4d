#pragma once
// The dashboard's Repair page: the latest privileged outcome at the top, the repairs the health
// check recommends (one "Run Action" each) and the three manual operations. Every button reports
// itself to the model first, then starts the model's operation; the page never disables them.

#include <QGroupBox>
#include <QPushButton>
#include <QWidget>

#include <vector>

#include "design/dashboard_style.hpp"
#include "design/message_text.hpp"

namespace norvale::app {

class AppModel;

class RepairView final : public QWidget {
    Q_OBJECT

public:
    explicit RepairView(AppModel& model, QWidget* parent = nullptr);

    // The box of statusMessage; hidden while the message is empty.
    QGroupBox* statusBox() const { return statusBox_; }
    DashboardLabel* statusText() const { return statusText_; }
    QGroupBox* recommendedBox() const { return recommended_; }
    // The recommended actions' buttons, in the list's order; empty when there are none.
    const std::vector<QPushButton*>& runActionButtons() const { return runButtons_; }
    // The actions' titles, in order.
    QStringList actionTitles() const;
    int dividerCount() const;
    // "No recommended repairs at this time."; none while actions are listed.
    DashboardLabel* noActionsText() const { return noActions_; }
    QPushButton* installDaemonButton() const { return installDaemon_; }
    QPushButton* installAgentButton() const { return installAgent_; }
    QPushButton* repairAllButton() const { return repairAll_; }

private:
    void showStatus();
    void showActions();
    void runAction(const std::string& repairAction);

    AppModel& model_;
    QGroupBox* statusBox_;
    DashboardLabel* statusText_;
    MessageText* statusMessage_;
    QGroupBox* recommended_;
    QWidget* actionsHolder_ = nullptr;
    std::vector<QPushButton*> runButtons_;
    DashboardLabel* noActions_ = nullptr;
    QPushButton* installDaemon_;
    QPushButton* installAgent_;
    QPushButton* repairAll_;
};

}  // namespace norvale::app
