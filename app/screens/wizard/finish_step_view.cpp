#include "wizard/finish_step_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <filesystem>

#include "design/badges.hpp"
#include "design/buttons.hpp"
#include "design/cards.hpp"
#include "design/flow_layout.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "design/step_heading.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "shell/model_observation.hpp"
#include "shell/workspace.hpp"
#include "wizard/full_disk_access.hpp"

namespace norvale::app {

namespace {

VantorButton* compactButton(const QString& title, std::string symbol) {
    return new VantorButton(title, VantorSecondaryButtonStyle{.compact = true}, nullptr, std::move(symbol));
}

}  // namespace

FinishStepView::FinishStepView(ScreenContext context, std::function<void()> onFinish, QWidget* parent)
    : QWidget(parent),
      model_(context.model),
      onFinish_(std::move(onFinish)),
      card_(new WizardCard(14, 10, false)),
      pillHolder_(new QWidget()) {
    setObjectName(QStringLiteral("FinishStepView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    column->addWidget(new StepHeading("safari.fill", std::nullopt, QStringLiteral("Step 8: Safari Lumisk"),
                                      QStringLiteral("Configure optional Safari browser protection to complete setup.")));

    auto* status = new QHBoxLayout();
    status->setSpacing(10);
    status->addWidget(new DesignLabel(QStringLiteral("Lumisk in Safari"), TextMarkup::plain,
                                      designFont(14.5, QFont::DemiBold), &VantorPalette::ink),
                      0, Qt::AlignVCenter);
    status->addStretch(1);
    auto* pillLayout = new QHBoxLayout(pillHolder_);
    pillLayout->setContentsMargins(0, 0, 0, 0);
    status->addWidget(pillHolder_, 0, Qt::AlignVCenter);
    card_->content()->addLayout(status);

    auto* explanation = new DesignLabel(
        QStringLiteral("If Lumisk gets switched off in Safari, Norvale closes Safari, tells your child why, and turns it "
                       "back on when Full Disk Access is enabled. Open Full Disk Access, click +, and drag in the ") +
            QString::fromStdString(std::filesystem::path(contracts::VantorPaths::serviceBinary).filename().string()) +
            QStringLiteral(" file highlighted by \u201cShow Norvale Service\u201d."),
        TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    explanation->setWordWrap(true);
    card_->content()->addWidget(explanation);

    // The buttons go on as many lines as the card's width needs.
    auto* buttons = new FlowLayout(8, 8);
    Workspace& workspace = context.workspace;
    openAccess_ = compactButton(QStringLiteral("Open Full Disk Access"), "lock.shield");
    connect(openAccess_, &QAbstractButton::clicked, this, [&workspace] { openFullDiskAccessSettings(workspace); });
    showService_ = compactButton(QStringLiteral("Show Norvale Service"), "folder");
    connect(showService_, &QAbstractButton::clicked, this,
            [&workspace] { workspace.revealFile(std::filesystem::path(contracts::VantorPaths::serviceBinary)); });
    checkAgain_ = compactButton(QStringLiteral("Check Again"), "arrow.clockwise");
    // One read of the service's report; the pill follows through the observed field.
    connect(checkAgain_, &QAbstractButton::clicked, this,
            [this] { model_.lumiskFullDiskAccess.set(model_.system().lumiskFullDiskAccess()); });
    for (VantorButton* button : {openAccess_, showService_, checkAgain_}) buttons->addWidget(button);
    card_->content()->addLayout(buttons);
    column->addWidget(card_);

    completeBar_ = new InfoBarView(
        InfoBarSeverity::success, QStringLiteral("Setup Complete"),
        QStringLiteral("All essential steps have been configured. Click Finish Setup below to open the dashboard."));
    column->addWidget(completeBar_);
    column->addStretch(1);

    showAccess(model_.lumiskFullDiskAccess());
    observeWhileAlive(model_.lumiskFullDiskAccess, this, [this](std::optional<bool> access) { showAccess(access); });
}

FinishStepView::AccessPill FinishStepView::accessPill(std::optional<bool> access) {
    if (!access) return {QStringLiteral("Service has not reported yet"), &VantorPalette::muted, &VantorPalette::hair};
    if (*access) return {QStringLiteral("Full Disk Access is on"), &VantorPalette::ok, &VantorPalette::okBg};
    return {QStringLiteral("Full Disk Access is not on yet"), &VantorPalette::warn, &VantorPalette::warnBg};
}

void FinishStepView::showAccess(std::optional<bool> access) {
    if (pill_ != nullptr) {
        pill_->hide();
        pill_->deleteLater();
    }
    const AccessPill look = accessPill(access);
    pill_ = new PillBadge(look.text, look.foreground, look.background);
    pillHolder_->layout()->addWidget(pill_);
}

}  // namespace norvale::app
