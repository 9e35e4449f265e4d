#pragma once
// The wizard's web-monitoring step: for each child ticked on the step before, whether the sites it
// visits are reported to the parent ("sites") or not ("off"). The step keeps nothing of its own: it
// shows each child's level as the safeguard configuration answers it, and a choice goes straight
// to the model, which saves it at once.

#include <QRadioButton>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/shell_routes.hpp"

class QVBoxLayout;

namespace norvale::app {

class BarSlot;
class DesignLabel;
class GroupedRowDivider;
class InfoBarView;

// A radio button that never changes itself: a click only reports itself, and whoever owns the
// value sets the shown state.
class ModelRadioButton final : public QRadioButton {
    Q_OBJECT

public:
    using QRadioButton::QRadioButton;

protected:
    void nextCheckState() override {}
};

// One child: its name and the two levels.
class WebMonitoringRow final : public QWidget {
    Q_OBJECT

public:
    WebMonitoringRow(AppModel& model, const std::string& name, std::uint32_t uid, QWidget* parent = nullptr);

    // Checks the option of `level` ("sites" or "off") and clears the other.
    void showLevel(std::string_view level);
    void setDividerShown(bool shown);

    const std::string& name() const { return name_; }
    std::uint32_t uid() const { return uid_; }
    // The checked option's value; empty when neither is checked.
    std::string selectedLevel() const;
    QRadioButton* sitesOption() const { return sites_; }
    QRadioButton* offOption() const { return off_; }
    QWidget* optionGroup() const { return group_; }

private:
    std::string name_;
    std::uint32_t uid_;
    QWidget* group_;
    QRadioButton* sites_;
    QRadioButton* off_;
    GroupedRowDivider* divider_;
};

class WebMonitoringStepView final : public QWidget {
    Q_OBJECT

public:
    explicit WebMonitoringStepView(ScreenContext context, QWidget* parent = nullptr);

    // Top to bottom.
    const std::vector<WebMonitoringRow*>& rows() const { return rows_; }
    WebMonitoringRow* row(const std::string& name) const;
    DesignLabel* emptyText() const { return emptyText_; }
    // None unless the last save kept nothing.
    InfoBarView* saveErrorBar() const;

private:
    void showChildren();
    void showSaveError();

    AppModel& model_;
    QVBoxLayout* rowsLayout_;
    DesignLabel* emptyText_;
    std::vector<WebMonitoringRow*> rows_;
    BarSlot* saveErrorSlot_;
};

}  // namespace norvale::app
