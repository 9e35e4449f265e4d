#include "wizard/grouped_row_divider.hpp"

#include <QPainter>

#include "design/appearance.hpp"

namespace norvale::app {

GroupedRowDivider::GroupedRowDivider(int leadingInset, QWidget* parent) : QWidget(parent), inset_(leadingInset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void GroupedRowDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int start = layoutDirection() == Qt::RightToLeft ? 0 : inset_;
    painter.fillRect(QRect(start, 0, width() - inset_, 1), currentPalette().line);
}

}  // namespace norvale::app
