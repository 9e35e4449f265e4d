#include "dashboard/status_row.hpp"

#include <QHBoxLayout>

#include "design/symbols.hpp"

namespace norvale::app {

StatusRow::StatusRow(const QString& label, bool isGood, QWidget* parent)
    : QWidget(parent),
      label_(new DashboardLabel(label, TextStyle::headline)),
      good_(new SymbolView("checkmark.circle.fill", 13, [] { return dashboardColor(DashboardColor::green); })),
      bad_(new SymbolView("xmark.circle.fill", 13, [] { return dashboardColor(DashboardColor::red); })),
      word_(new DashboardLabel(QString(), TextStyle::body, DashboardColor::primary, QFont::DemiBold)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* mark = new QHBoxLayout();
    mark->setSpacing(6);
    mark->addWidget(good_, 0, Qt::AlignVCenter);
    mark->addWidget(bad_, 0, Qt::AlignVCenter);
    mark->addWidget(word_, 0, Qt::AlignVCenter);
    row->addLayout(mark);
    isGood_ = !isGood;  // so the first setGood applies
    setGood(isGood);
}

void StatusRow::setGood(bool isGood) {
    if (isGood == isGood_) return;
    isGood_ = isGood;
    good_->setVisible(isGood);
    bad_->setVisible(!isGood);
    word_->setText(isGood ? QStringLiteral("OK") : QStringLiteral("Error"));
    word_->setColorRole(isGood ? DashboardColor::primary : DashboardColor::red);
}

const SymbolView* StatusRow::symbol() const { return isGood_ ? good_ : bad_; }

}  // namespace norvale::app
