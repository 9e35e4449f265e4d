#include "wizard/child_accounts_step_view.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "design/appearance.hpp"
#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/symbols.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"
#include "shell/workspace.hpp"
#include "wizard/bar_slot.hpp"
#include "wizard/grouped_row_divider.hpp"

namespace norvale::app {

namespace {

QString fromStd(const std::string& text) { return QString::fromStdString(text); }

// The account's name and role beside the checkbox: a click anywhere on it counts as a click on the box.
class ToggleLabel final : public QWidget {
public:
    ToggleLabel(QCheckBox* box, QWidget* parent = nullptr) : QWidget(parent), box_(box) {}

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) box_->click();
    }

private:
    QCheckBox* box_;
};

// A row filled with one palette role, read at each drawing.
class TintedRow final : public QWidget {
public:
    explicit TintedRow(PaletteRole role, QWidget* parent = nullptr) : QWidget(parent), role_(role) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), currentPalette().*role_); }

private:
    PaletteRole role_;
};

}  // namespace

void openUsersAndGroupsSettings(Workspace& workspace) {
    workspace.openUrl(std::string(usersAndGroupsSettingsLink), [&workspace](bool opened) {
        if (!opened) workspace.openSettingsApplication();
    });
}

// --- a row ---

ChildAccountRow::ChildAccountRow(AppModel& model, const AccountSnapshot& account, QWidget* parent)
    : QWidget(parent), name_(account.name) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    line_ = new QWidget();
    auto* line = new QHBoxLayout(line_);
    line->setContentsMargins(14, 8, 14, 8);
    line->setSpacing(12);

    checkBox_ = new ModelCheckBox();
    checkBox_->setObjectName(QStringLiteral("ChildAccountCheckBox"));
    setAccessibilityLabel(checkBox_, fromStd(name_));
    auto* label = new ToggleLabel(checkBox_);
    auto* labelRow = new QHBoxLayout(label);
    labelRow->setContentsMargins(0, 0, 0, 0);
    labelRow->setSpacing(8);
    labelRow->addWidget(new DesignLabel(fromStd(name_), TextMarkup::plain, designFont(14, QFont::DemiBold), &VantorPalette::ink));
    badgeHolder_ = new QWidget();
    auto* badgeLayout = new QHBoxLayout(badgeHolder_);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    labelRow->addWidget(badgeHolder_);
    auto* toggle = new QHBoxLayout();
    toggle->setSpacing(6);
    toggle->addWidget(checkBox_, 0, Qt::AlignVCenter);
    toggle->addWidget(label, 0, Qt::AlignVCenter);
    line->addLayout(toggle);
    line->addStretch(1);

    auto* nickname = new QHBoxLayout();
    nickname->setSpacing(6);
    childLabel_ = new DesignLabel(QStringLiteral("Child:"), TextMarkup::plain, designFont(12), &VantorPalette::faint);
    nickname->addWidget(childLabel_, 0, Qt::AlignVCenter);
    nicknameField_ = new QLineEdit();
    nicknameField_->setObjectName(QStringLiteral("ChildNicknameField"));
    nicknameField_->setPlaceholderText(QStringLiteral("Child nickname"));
    nicknameField_->setFixedWidth(160);
    nickname->addWidget(nicknameField_, 0, Qt::AlignVCenter);
    line->addLayout(nickname);
    outer->addWidget(line_);

    divider_ = new GroupedRowDivider(14);
    outer->addWidget(divider_);

    // The model owns both values: the box only reports the click, the field every edit as a whole.
    connect(checkBox_, &QAbstractButton::clicked, this, [this, &model] { model.toggleChildAccount(name_); });
    connect(nicknameField_, &QLineEdit::textEdited, this,
            [this, &model](const QString& text) { model.setChildNickname(name_, text.toStdString()); });

    admin_ = !account.isAdmin;  // so the first show draws the badge
    showAccount(account);
}

void ChildAccountRow::showAccount(const AccountSnapshot& account) {
    if (account.isAdmin != admin_) showRole(account.isAdmin);
    if (account.isChild != marked_ || checkBox_->isChecked() != account.isChild) {
        marked_ = account.isChild;
        checkBox_->setChecked(marked_);
        childLabel_->setRole(marked_ ? &VantorPalette::muted : &VantorPalette::faint);
        update();
    }
    // Rewritten only when it differs, so the field being typed in keeps its cursor.
    const QString nickname = fromStd(account.childNickname);
    if (nicknameField_->text() != nickname) nicknameField_->setText(nickname);
}

void ChildAccountRow::showRole(bool isAdmin) {
    admin_ = isAdmin;
    delete badge_;
    badge_ = isAdmin ? new PillBadge(QStringLiteral("Admin"), &VantorPalette::err, &VantorPalette::errBg)
                     : new PillBadge(QStringLiteral("Standard User"), &VantorPalette::ok, &VantorPalette::okBg);
    badgeHolder_->layout()->addWidget(badge_);
}

void ChildAccountRow::setDividerShown(bool shown) { divider_->setVisible(shown); }

void ChildAccountRow::paintEvent(QPaintEvent*) {
    if (!marked_) return;
    QPainter(this).fillRect(line_->geometry(), withOpacity(currentPalette().accentSoft, 0.45));
}

// --- the step ---

ChildAccountsStepView::StatusBar ChildAccountsStepView::statusBarFor(const AppModel& model) {
    if (model.hasAdminChildAccount()) return StatusBar::adminChild;
    if (model.hasSelectedChildAccount()) return StatusBar::verified;
    return StatusBar::selectChildren;
}

std::vector<AccountSnapshot> ChildAccountsStepView::otherAccounts(const AppModel& model) {
    std::vector<AccountSnapshot> others;
    for (const auto& account : model.accounts()) {
        if (account.name != model.currentUserName()) others.push_back(account);
    }
    return others;
}

ChildAccountsStepView::ChildAccountsStepView(ScreenContext context, QWidget* parent)
    : QWidget(parent), model_(context.model), workspace_(context.workspace) {
    setObjectName(QStringLiteral("ChildAccountsStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(new StepHeading("person.2.fill", std::nullopt, QStringLiteral("Step 3: Child Accounts"),
                                      QStringLiteral("Select the macOS accounts your children use. These accounts "
                                                     "should stay standard users for Norvale Vantor.")));
    bannerSlot_ = new BarSlot();
    column->addWidget(bannerSlot_);

    auto* card = new GroupedRowCard();
    auto* rowsHolder = new QWidget();
    rowsLayout_ = new QVBoxLayout(rowsHolder);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    emptyText_ = new DesignLabel(QStringLiteral("No other local accounts found on this Mac yet."), TextMarkup::plain,
                                 designFont(13), &VantorPalette::muted);
    emptyText_->setContentsMargins(14, 14, 14, 14);
    rowsLayout_->addWidget(emptyText_);
    card->content()->addWidget(rowsHolder);
    card->content()->addWidget(new GroupedRowDivider(0));

    auto* footer = new TintedRow(&VantorPalette::cardSubtle);
    auto* footerLine = new QHBoxLayout(footer);
    footerLine->setContentsMargins(14, 9, 14, 9);
    footerLine->setSpacing(10);
    footerLine->addWidget(new SymbolView("person.badge.plus", 13, [] { return currentPalette().accent; }), 0, Qt::AlignVCenter);
    auto* hint = new DesignLabel(QStringLiteral("Need to add a child account? Create a Standard account in System Settings."),
                                 TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    hint->setWordWrap(true);
    footerLine->addWidget(hint, 1, Qt::AlignVCenter);
    addAccount_ = new VantorButton(QStringLiteral("Add account"), VantorSecondaryButtonStyle{.compact = true});
    addAccount_->setObjectName(QStringLiteral("AddChildAccountButton"));
    connect(addAccount_, &QAbstractButton::clicked, this, [this] { openUsersAndGroupsSettings(workspace_); });
    footerLine->addWidget(addAccount_, 0, Qt::AlignVCenter);
    card->content()->addWidget(footer);
    column->addWidget(card);

    saveErrorSlot_ = new BarSlot();
    column->addWidget(saveErrorSlot_);
    statusSlot_ = new BarSlot();
    column->addWidget(statusSlot_);
    column->addStretch(1);

    showBanner();
    showAccounts();
    showSaveError();
    showStatus();
    observeWhileAlive(model_.accounts, this, [this](const auto&) {
        showAccounts();
        showStatus();
    });
    observeWhileAlive(model_.resumedFromParentHandoff, this, [this](bool) { showBanner(); });
    observeWhileAlive(model_.activeHandoff, this, [this](const auto&) { showBanner(); });
    observeWhileAlive(model_.directSaveError, this, [this](const auto&) { showSaveError(); });
}

InfoBarView* ChildAccountsStepView::handoffBanner() const { return bannerSlot_->bar(); }
InfoBarView* ChildAccountsStepView::saveErrorBar() const { return saveErrorSlot_->bar(); }
InfoBarView* ChildAccountsStepView::statusBarView() const { return statusSlot_->bar(); }

ChildAccountRow* ChildAccountsStepView::row(const std::string& name) const {
    const auto found = std::ranges::find(rows_, name, &ChildAccountRow::name);
    return found == rows_.end() ? nullptr : *found;
}

void ChildAccountsStepView::showBanner() {
    const auto& handoff = model_.activeHandoff();
    const bool shown = model_.resumedFromParentHandoff() && handoff.has_value();
    if (shown == (bannerSlot_->bar() != nullptr)) return;
    InfoBarView* banner = nullptr;
    if (shown) {
        banner = new InfoBarView(InfoBarSeverity::info, QStringLiteral("Welcome back, ") + fromStd(model_.currentUserName()),
                                 fromStd(handoff->kidUserName) +
                                     QStringLiteral(" is pre-selected below and will be changed from Administrator "
                                                    "to Standard when you turn on supervision."));
    }
    bannerSlot_->showBar(banner);
}

void ChildAccountsStepView::showAccounts() {
    const auto accounts = otherAccounts(model_);
    std::map<std::string, ChildAccountRow*> kept;
    for (ChildAccountRow* row : rows_) kept.emplace(row->name(), row);

    std::vector<ChildAccountRow*> ordered;
    ordered.reserve(accounts.size());
    for (const auto& account : accounts) {
        const auto found = kept.find(account.name);
        if (found != kept.end()) {
            found->second->showAccount(account);
            ordered.push_back(found->second);
            kept.erase(found);
        } else {
            ordered.push_back(new ChildAccountRow(model_, account));
        }
    }
    // Rows of accounts that are gone; one being typed in loses nothing the model does not hold.
    for (auto& [name, row] : kept) {
        row->hide();
        row->deleteLater();
    }
    if (ordered != rows_) {
        for (ChildAccountRow* row : ordered) rowsLayout_->removeWidget(row);
        for (std::size_t i = 0; i < ordered.size(); ++i) rowsLayout_->insertWidget(static_cast<int>(i) + 1, ordered[i]);
        rows_ = std::move(ordered);
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setDividerShown(i + 1 < rows_.size());
    emptyText_->setVisible(rows_.empty());
}

void ChildAccountsStepView::showSaveError() {
    showSaveFailure(*saveErrorSlot_, model_.directSaveError());
}

void ChildAccountsStepView::showStatus() {
    const StatusBar wanted = statusBarFor(model_);
    if (statusSlot_->bar() != nullptr && wanted == shownStatus_) return;
    shownStatus_ = wanted;
    InfoBarView* bar = nullptr;
    switch (wanted) {
        case StatusBar::adminChild:
            bar = new InfoBarView(InfoBarSeverity::error, QStringLiteral("Standard-user role needed"),
                                  QStringLiteral("One or more selected child accounts are Administrators. Norvale Vantor "
                                                 "works best when child accounts are standard users."),
                                  QStringLiteral("Make Standard User"), [this] { model_.demoteAllAdminChildren(); });
            break;
        case StatusBar::verified:
            bar = new InfoBarView(InfoBarSeverity::success, QStringLiteral("Standard Users Verified"),
                                  QStringLiteral("Selected accounts do not have administrative privileges."));
            break;
        case StatusBar::selectChildren:
            bar = new InfoBarView(InfoBarSeverity::info, QStringLiteral("Select child accounts"),
                                  QStringLiteral("Check the boxes for accounts used by children to enforce limits and "
                                                 "monitoring."));
            break;
    }
    statusSlot_->showBar(bar);
}

}  // namespace norvale::app
