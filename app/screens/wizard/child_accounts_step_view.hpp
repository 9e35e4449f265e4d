#pragma once
// The wizard's child-accounts step: one row per local account other than the parent's own, where
// the parent ticks the children, may give each a nickname, and turns child administrators into
// standard users. The step keeps nothing of its own: a tick asks the model to flip the mark, a
// keystroke hands the field's whole text to the model, and every row follows the model's
// `accounts`. Rows are kept by account name and updated in place, so typing in a nickname field
// keeps its focus and cursor while the list is published again.

#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

#include "model/system_health_checker.hpp"
#include "shell/shell_routes.hpp"

class QVBoxLayout;

namespace norvale::app {

class BarSlot;
class DesignLabel;
class GroupedRowDivider;
class InfoBarView;
class PillBadge;
class VantorButton;
class Workspace;

inline constexpr std::string_view usersAndGroupsSettingsLink = "x-apple.systempreferences:com.apple.Users-Groups-Settings.extension";

// Takes the parent to where accounts are made: the system's link for it, and when nothing takes that
// link, the desktop's settings program. Nothing is reported back. `workspace` must outlive the answer.
void openUsersAndGroupsSettings(Workspace& workspace);

// A checkbox that never changes itself: a click only reports itself, and whoever owns the value
// sets the shown state.
class ModelCheckBox final : public QCheckBox {
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override {}
};

// One account of the list.
class ChildAccountRow final : public QWidget {
    Q_OBJECT

public:
    ChildAccountRow(AppModel& model, const AccountSnapshot& account, QWidget* parent = nullptr);

    // Shows `account` (the same name), changing only what differs.
    void showAccount(const AccountSnapshot& account);
    void setDividerShown(bool shown);

    const std::string& name() const { return name_; }
    bool isMarked() const { return marked_; }
    QCheckBox* checkBox() const { return checkBox_; }
    QLineEdit* nicknameField() const { return nicknameField_; }
    PillBadge* roleBadge() const { return badge_; }
    DesignLabel* childLabel() const { return childLabel_; }
    GroupedRowDivider* divider() const { return divider_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showRole(bool isAdmin);

    std::string name_;
    bool marked_ = false;
    bool admin_ = false;
    QWidget* line_;
    QCheckBox* checkBox_;
    QWidget* badgeHolder_;
    PillBadge* badge_ = nullptr;
    DesignLabel* childLabel_;
    QLineEdit* nicknameField_;
    GroupedRowDivider* divider_;
};

class ChildAccountsStepView final : public QWidget {
    Q_OBJECT

public:
    enum class StatusBar { adminChild, verified, selectChildren };

    // The status bar the model's accounts call for.
    static StatusBar statusBarFor(const AppModel& model);
    // The accounts listed: every account but the one running the app, in the model's order.
    static std::vector<AccountSnapshot> otherAccounts(const AppModel& model);

    explicit ChildAccountsStepView(ScreenContext context, QWidget* parent = nullptr);

    // Top to bottom.
    const std::vector<ChildAccountRow*>& rows() const { return rows_; }
    ChildAccountRow* row(const std::string& name) const;
    // None unless shown.
    InfoBarView* handoffBanner() const;
    DesignLabel* emptyText() const { return emptyText_; }
    InfoBarView* saveErrorBar() const;
    VantorButton* addAccountButton() const { return addAccount_; }
    StatusBar statusBar() const { return shownStatus_; }
    InfoBarView* statusBarView() const;

private:
    void showBanner();
    void showAccounts();
    void showSaveError();
    void showStatus();

    AppModel& model_;
    Workspace& workspace_;
    BarSlot* bannerSlot_;
    QVBoxLayout* rowsLayout_;
    DesignLabel* emptyText_;
    std::vector<ChildAccountRow*> rows_;
    VantorButton* addAccount_;
    BarSlot* saveErrorSlot_;
    BarSlot* statusSlot_;
    StatusBar shownStatus_ = StatusBar::selectChildren;
};

}  // namespace norvale::app
