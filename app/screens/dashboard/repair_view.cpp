#include "dashboard/repair_view.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dashboard/dashboard_parts.hpp"
#include "design/symbols.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

namespace {

using Button = SetupBeacon::HomeButton;

}  // namespace

RepairView::RepairView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      statusBox_(groupBox(QString())),
      statusText_(new DashboardLabel(QString(), TextStyle::body)),
      recommended_(groupBox(QStringLiteral("Recommended Actions"))),
      installDaemon_(symbolButton(QStringLiteral("Install Daemon"), {}, true)),
      installAgent_(symbolButton(QStringLiteral("Install EM Agent"), {}, true)),
      repairAll_(symbolButton(QStringLiteral("Repair All"), {}, true)) {
    setObjectName(QStringLiteral("RepairView"));
    auto* column = scrollingPageColumn(this, 24, Qt::ScrollBarAlwaysOn);
    column->addWidget(pageTitle(QStringLiteral("Repair Console")));

    statusBox_->setObjectName(QStringLiteral("RepairStatusBox"));
    auto* statusRow = new QHBoxLayout(statusBox_);
    statusRow->setContentsMargins(8, 8, 8, 8);
    statusRow->addWidget(new SymbolView("info.circle.fill", 13, [] { return dashboardColor(DashboardColor::blue); }), 0,
                         Qt::AlignVCenter);
    statusText_->setWordWrap(true);
    statusMessage_ = new MessageText(statusText_);
    statusRow->addWidget(statusMessage_, 1);
    column->addWidget(statusBox_);

    new QVBoxLayout(recommended_);
    column->addWidget(recommended_);

    auto* manual = groupBox(QStringLiteral("Manual Operations"));
    auto* manualColumn = new QVBoxLayout(manual);
    manualColumn->setSpacing(16);
    manualColumn->addWidget(new DashboardLabel(
        QStringLiteral("Force install or repair the root Vantor MR daemon and session EM agent."), TextStyle::body,
        DashboardColor::secondary));
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    for (QPushButton* button : {installDaemon_, installAgent_, repairAll_}) buttons->addWidget(button);
    buttons->addStretch(1);
    manualColumn->addLayout(buttons);
    column->addWidget(manual);
    column->addStretch(1);

    connect(installDaemon_, &QPushButton::clicked, this, [this] {
        model_.homeButton(Button::daemon);
        model_.installDaemon();
    });
    connect(installAgent_, &QPushButton::clicked, this, [this] {
        model_.homeButton(Button::agent);
        model_.installEmAgent();
    });
    connect(repairAll_, &QPushButton::clicked, this, [this] {
        model_.homeButton(Button::repair);
        model_.runSetupRepair();
    });

    showStatus();
    showActions();
    observeWhileAlive(model_.statusMessage, this, [this](const auto&) { showStatus(); });
    observeWhileAlive(model_.healthReport, this, [this](const auto&) { showActions(); });
}

void RepairView::showStatus() {
    statusMessage_->setMessage(QString::fromStdString(model_.statusMessage()));
    statusBox_->setVisible(!model_.statusMessage().empty());
}

void RepairView::showActions() {
    if (actionsHolder_ != nullptr) {
        // Later, not now: the report may change from the click of a button inside the old list.
        actionsHolder_->hide();
        actionsHolder_->deleteLater();
    }
    runButtons_.clear();
    noActions_ = nullptr;
    actionsHolder_ = new QWidget();
    auto* column = new QVBoxLayout(actionsHolder_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    std::vector<const contracts::VantorHealthFinding*> actions;
    for (const auto& finding : model_.healthReport().findings) {
        if (finding.repairAction) actions.push_back(&finding);
    }
    if (actions.empty()) {
        noActions_ = new DashboardLabel(QStringLiteral("No recommended repairs at this time."), TextStyle::body,
                                        DashboardColor::secondary);
        column->addWidget(noActions_);
    }
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& finding = *actions[i];
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("RecommendedAction"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 12, 0, 12);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* title = new DashboardLabel(QString::fromStdString(finding.title), TextStyle::headline);
        title->setObjectName(QStringLiteral("RecommendedActionTitle"));
        texts->addWidget(title);
        auto* detail = new DashboardLabel(QString::fromStdString(finding.detail), TextStyle::subheadline, DashboardColor::secondary);
        detail->setWordWrap(true);
        texts->addWidget(detail);
        line->addLayout(texts, 1);
        auto* run = symbolButton(QStringLiteral("Run Action"), "play.fill", true);
        run->setDefault(true);  // the filled look
        connect(run, &QPushButton::clicked, this, [this, action = *finding.repairAction] { runAction(action); });
        line->addWidget(run, 0, Qt::AlignVCenter);
        runButtons_.push_back(run);
        column->addWidget(row);
        if (i + 1 < actions.size()) column->addWidget(dividerLine());
    }
    recommended_->layout()->addWidget(actionsHolder_);
}

void RepairView::runAction(const std::string& repairAction) {
    model_.homeButton(Button::fix);
    if (repairAction == "install-daemon") {
        model_.installDaemon();
    } else if (repairAction == "install-em-agent") {
        model_.installEmAgent();
    } else {
        // Whatever else the health check asks for ("repair-all", "repair-socket") is one full repair:
        // the helper has no narrower verb for it.
        model_.runSetupRepair();
    }
}

QStringList RepairView::actionTitles() const {
    QStringList titles;
    for (auto* title : actionsHolder_->findChildren<DashboardLabel*>(QStringLiteral("RecommendedActionTitle"))) {
        titles << title->text();
    }
    return titles;
}

int RepairView::dividerCount() const {
    return static_cast<int>(actionsHolder_->findChildren<QFrame*>(QStringLiteral("Divider")).size());
}

}  // namespace norvale::app
