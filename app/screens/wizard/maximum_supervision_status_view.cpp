#include "wizard/maximum_supervision_status_view.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/badges.hpp"
#include "design/flow_layout.hpp"
#include "design/fonts.hpp"
#include "design/info_bar.hpp"
#include "dashboard/dashboard_parts.hpp"
#include "design/text.hpp"
#include "model/app_model.hpp"
#include "model/maximum_supervision_copy.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "shell/model_observation.hpp"
#include "shell/workspace.hpp"
#include "wizard/full_disk_access.hpp"
#include "wizard/small_progress_indicator.hpp"

namespace norvale::app {

namespace ms = maximum_supervision;

namespace {

// A small push button in the toolkit's own look, its symbol (if any) drawn in the text colour and
// drawn again when the scheme changes.
QPushButton* smallButton(const QString& title, std::string_view symbol = {}) {
    auto* button = new SymbolButton(title, symbol, 14);
    button->setFont(designFont(11));
    button->setAccessibleName(title);
    return button;
}

QBoxLayout* row(int spacing) {
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    return line;
}

}  // namespace

QString MaximumSupervisionStatusView::waitingLine(std::optional<bool> lastReport) {
    return QString::fromStdString(MaximumSupervisionCopy::waitingStatus(lastReport)) + QStringLiteral(" (up to ") +
           QString::number(waitMinutes) + QStringLiteral(" minutes)");
}

QString MaximumSupervisionStatusView::resultMessage(const ms::Result& result, const std::string& activationMessage) {
    QString message = QString::fromStdString(MaximumSupervisionCopy::message(result));
    if (std::holds_alternative<ms::SafeguardsFailed>(result) && !activationMessage.empty()) {
        if (!message.isEmpty()) message += QLatin1Char(' ');
        message += QString::fromStdString(activationMessage);
    }
    return message;
}

MaximumSupervisionStatusView::MaximumSupervisionStatusView(ScreenContext context, ms::Phase phase, QWidget* parent)
    : QWidget(parent), model_(context.model), workspace_(context.workspace), phase_(std::move(phase)) {
    setObjectName(QStringLiteral("MaximumSupervisionStatusView"));
    std::visit(
        [this]<class Case>(const Case& current) {
            if constexpr (std::is_same_v<Case, ms::TurningOnSafeguards>) {
                buildTurningOn();
            } else if constexpr (std::is_same_v<Case, ms::WaitingForFullDiskAccess>) {
                buildWaiting(current.lastReport);
            } else {
                buildFinished(current.result);
            }
        },
        phase_);
}

void MaximumSupervisionStatusView::buildTurningOn() {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(new SmallProgressIndicator(), 0, Qt::AlignVCenter);
    progressText_ = new DesignLabel(QStringLiteral("Turning on safeguards and restarting the Norvale service\u2026"),
                                    TextMarkup::plain, designFont(13), &VantorPalette::muted);
    line->addWidget(progressText_, 1, Qt::AlignVCenter);
}

void MaximumSupervisionStatusView::buildWaiting(std::optional<bool> lastReport) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    waitingTitle_ = new DesignLabel(QStringLiteral("One more step: Full Disk Access"), TextMarkup::plain,
                                    designFont(14, QFont::DemiBold), &VantorPalette::ink);
    column->addWidget(waitingTitle_);

    int number = 0;
    for (const std::string& step : MaximumSupervisionCopy::guidanceSteps()) {
        auto* line = row(8);
        auto* badge = new StepBadge(++number);
        line->addWidget(badge, 0, Qt::AlignTop);
        auto* text = new DesignLabel(QString::fromStdString(step), TextMarkup::plain, designFont(13), &VantorPalette::ink);
        text->setWordWrap(true);
        line->addWidget(text, 1, Qt::AlignTop);
        column->addLayout(line);
        badges_.push_back(badge);
        guidance_.push_back(text);
    }

    auto* status = row(8);
    status->addWidget(new SmallProgressIndicator(), 0, Qt::AlignVCenter);
    statusLine_ = new DesignLabel(waitingLine(lastReport), TextMarkup::plain, designFont(12.5), &VantorPalette::muted);
    statusLine_->setWordWrap(true);
    status->addWidget(statusLine_, 1, Qt::AlignVCenter);
    column->addLayout(status);

    // The buttons go on as many lines as the card's width needs.
    auto* buttons = new FlowLayout(8, 8);
    openAccess_ = smallButton(QStringLiteral("Open Full Disk Access"), "lock.shield");
    connect(openAccess_, &QPushButton::clicked, this, [this] { openFullDiskAccessSettings(workspace_); });
    showService_ = smallButton(QStringLiteral("Show Norvale Service"), "folder");
    connect(showService_, &QPushButton::clicked, this,
            [this] { workspace_.revealFile(std::filesystem::path(contracts::VantorPaths::serviceBinary)); });
    finishWithout_ = smallButton(QStringLiteral("Finish Without It"));
    // Only asks the run to stop; the run ends as skipped and its phase replaces this view.
    connect(finishWithout_, &QPushButton::clicked, this, [this] { model_.skipFullDiskAccessStep(); });
    for (QPushButton* button : {openAccess_, showService_, finishWithout_}) buttons->addWidget(button);
    column->addLayout(buttons);

    auto* restartRow = row(8);
    // The question wraps rather than push the button out of a narrow window.
    auto* question = new DesignLabel(QStringLiteral("Switched it on but Norvale has not noticed after a minute?"),
                                     TextMarkup::plain, designFont(12), &VantorPalette::muted);
    question->setWordWrap(true);
    question->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    restartRow->addWidget(question, 1, Qt::AlignVCenter);
    restart_ = smallButton(QStringLiteral("Restart Norvale Service"), "arrow.clockwise");
    connect(restart_, &QPushButton::clicked, this, [this] { model_.restartServiceForFullDiskAccess(); });
    restartRow->addWidget(restart_, 0, Qt::AlignVCenter);
    restartRow->addStretch(0);
    column->addLayout(restartRow);

    restart_->setEnabled(!model_.isRestartingServiceForAccess());
    observeWhileAlive(model_.isRestartingServiceForAccess, restart_,
                      [button = restart_](bool restarting) { button->setEnabled(!restarting); });
}

void MaximumSupervisionStatusView::buildFinished(const ms::Result& result) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    const QString message = resultMessage(result, model_.activationMessage());
    const auto tryAgain = [this] { model_.activateMaximumSupervision(); };
    if (std::holds_alternative<ms::On>(result)) {
        resultBar_ = new InfoBarView(InfoBarSeverity::success, QStringLiteral("Maximum Supervision is on"), message);
    } else if (std::holds_alternative<ms::OnWithoutSafariRepair>(result)) {
        resultBar_ = new InfoBarView(InfoBarSeverity::warning,
                                     QStringLiteral("Supervision is on \u2014 Safari safety repair needs Full Disk Access"),
                                     message, QStringLiteral("Try Again"), tryAgain);
    } else {
        resultBar_ = new InfoBarView(InfoBarSeverity::error, QStringLiteral("Supervision could not be turned on"), message,
                                     QStringLiteral("Try Again"), tryAgain);
    }
    column->addWidget(resultBar_);
}

}  // namespace norvale::app
