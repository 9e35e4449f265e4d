#include "shell/placeholder_view.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "design/appearance.hpp"
#include "design/brand_app_icon.hpp"
#include "design/fonts.hpp"
#include "design/text.hpp"

namespace norvale::app {

PlaceholderView::PlaceholderView(const QString& viewName, const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(viewName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(8);
    column->addStretch();
    column->addWidget(new BrandAppIconView(56), 0, Qt::AlignHCenter);
    auto* heading = new DesignLabel(title, TextMarkup::plain, designFont(20, QFont::DemiBold), &VantorPalette::ink);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto* note = new DesignLabel(QStringLiteral("This part of the app is not available yet."), TextMarkup::plain,
                                 designFont(13), &VantorPalette::muted);
    note->setAlignment(Qt::AlignCenter);
    column->addWidget(note);
    column->addStretch();
}

void PlaceholderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), currentPalette().page);
}

}  // namespace norvale::app
