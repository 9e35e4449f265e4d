#include "dashboard/overview_view.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include "dashboard/dashboard_parts.hpp"
#include "dashboard/status_row.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

OverviewView::OverviewView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), refresh_(symbolButton(QStringLiteral("Refresh"), "arrow.clockwise")) {
    setObjectName(QStringLiteral("OverviewView"));
    auto* column = scrollingPageColumn(this, 24);

    auto* header = new QHBoxLayout();
    header->addWidget(pageTitle(QStringLiteral("System Health Overview")));
    header->addStretch(1);
    refresh_->setObjectName(QStringLiteral("OverviewRefreshButton"));
    header->addWidget(refresh_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* box = groupBox(QStringLiteral("Diagnostic Status"));
    auto* lines = new QVBoxLayout(box);
    lines->setSpacing(12);
    const std::array<const char*, 4> labels{"Daemon loaded", "Daemon binary", "Companion socket", "EM agent"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) lines->addWidget(dividerLine());
        rows_[i] = new StatusRow(QString::fromUtf8(labels[i]), false);
        lines->addWidget(rows_[i]);
    }
    column->addWidget(box);
    column->addStretch(1);

    // The button is reported before the refresh, so the report names the state it was pressed in.
    connect(refresh_, &QPushButton::clicked, this, [this] {
        model_.homeButton(SetupBeacon::HomeButton::refresh);
        model_.refreshHealth();
    });
    showReport();
    observeWhileAlive(model_.healthReport, this, [this](const auto&) { showReport(); });
}

void OverviewView::showReport() {
    const auto& report = model_.healthReport();
    rows_[0]->setGood(report.daemonLoaded);
    rows_[1]->setGood(report.daemonBinaryPresent);
    rows_[2]->setGood(report.socketReachable);
    rows_[3]->setGood(report.emAgentLoaded);
}

}  // namespace norvale::app
