#include "dashboard/findings_view.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QVBoxLayout>

#include "dashboard/dashboard_parts.hpp"
#include "design/symbols.hpp"
#include "model/app_model.hpp"
#include "shell/model_observation.hpp"

namespace norvale::app {

namespace {

constexpr int rowPadding = 8;
constexpr int itemSpacing = 16;
constexpr int lineSpacing = 4;

int symbolSideOfTitle() { return static_cast<int>(symbolSide(textStyles()[static_cast<int>(TextStyle::title)].size)); }

}  // namespace

FindingsView::SeverityMark FindingsView::markFor(std::string_view severity) {
    if (severity == "critical") return {"xmark.octagon.fill", DashboardColor::red};
    return {"exclamationmark.triangle.fill", DashboardColor::orange};
}

FindingsView::FindingsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), list_(new QListWidget()), empty_(new QWidget()) {
    setObjectName(QStringLiteral("FindingsView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* title = pageTitle(QStringLiteral("Diagnostic Findings"));
    title->setContentsMargins(32, 32, 32, 32);
    column->addWidget(title);

    list_->setObjectName(QStringLiteral("FindingsList"));
    list_->setItemDelegate(new FindingRowDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setUniformItemSizes(true);
    column->addWidget(list_, 1);

    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(16);
    emptyColumn->addStretch(1);
    auto* seal = new SymbolView("checkmark.seal.fill", 10, [] { return dashboardColor(DashboardColor::green); });
    seal->setFixedSize(80, 80);
    emptyColumn->addWidget(seal, 0, Qt::AlignHCenter);
    emptyText_ = new DashboardLabel(QStringLiteral("No issues detected."), TextStyle::title2, DashboardColor::secondary);
    emptyColumn->addWidget(emptyText_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    showFindings();
    observeWhileAlive(model_.healthReport, this, [this](const auto&) { showFindings(); });
}

void FindingsView::showFindings() {
    const auto& findings = model_.healthReport().findings;
    list_->setUpdatesEnabled(false);
    list_->clear();
    for (const auto& finding : findings) {
        const SeverityMark mark = markFor(finding.severity);
        auto* item = new QListWidgetItem(QString::fromStdString(finding.title));
        item->setData(findingDetailRole, QString::fromStdString(finding.detail));
        item->setData(findingSymbolRole, QString::fromUtf8(mark.symbol.data(), static_cast<qsizetype>(mark.symbol.size())));
        item->setData(findingColorRole, static_cast<int>(mark.color));
        item->setFlags(Qt::ItemIsEnabled);
        list_->addItem(item);
    }
    list_->setUpdatesEnabled(true);
    list_->setVisible(!findings.empty());
    empty_->setVisible(findings.empty());
}

void FindingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QRect area = option.rect.adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    const int side = symbolSideOfTitle();
    const auto color = static_cast<DashboardColor>(index.data(findingColorRole).toInt());
    paintSymbol(*painter, QRectF(area.left(), area.top(), side, side), index.data(findingSymbolRole).toString().toStdString(),
                dashboardColor(color));

    const int textLeft = area.left() + side + itemSpacing;
    const QFont headline = dashboardFont(TextStyle::headline);
    const QFont subheadline = dashboardFont(TextStyle::subheadline);
    const int titleHeight = QFontMetrics(headline).height();
    painter->setFont(headline);
    painter->setPen(dashboardColor(DashboardColor::primary));
    const QRect titleRect(textLeft, area.top(), area.right() - textLeft, titleHeight);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(headline).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, titleRect.width()));
    painter->setFont(subheadline);
    painter->setPen(dashboardColor(DashboardColor::secondary));
    const QRect detailRect(textLeft, area.top() + titleHeight + lineSpacing, titleRect.width(), QFontMetrics(subheadline).height());
    painter->drawText(detailRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(subheadline).elidedText(index.data(findingDetailRole).toString(), Qt::ElideRight, detailRect.width()));
    painter->restore();
}

QSize FindingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int text = QFontMetrics(dashboardFont(TextStyle::headline)).height() + lineSpacing +
                     QFontMetrics(dashboardFont(TextStyle::subheadline)).height();
    return {option.rect.width(), std::max(text, symbolSideOfTitle()) + 2 * rowPadding};
}

}  // namespace norvale::app
