#include "dashboard/dashboard_parts.hpp"

#include <QIcon>
#include <QPushButton>

namespace norvale::app {

DashboardLabel* pageTitle(const QString& text) {
    auto* title = new DashboardLabel(text, TextStyle::largeTitle, DashboardColor::primary, QFont::Bold);
    title->setObjectName(QStringLiteral("PageTitle"));
    return title;
}

QFrame* dividerLine() {
    auto* line = new QFrame();
    line->setObjectName(QStringLiteral("Divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QGroupBox* groupBox(const QString& title) {
    auto* box = new QGroupBox(title);
    box->setFont(dashboardFont(TextStyle::headline));
    return box;
}

QPushButton* symbolButton(const QString& text, std::string_view symbol, bool large) {
    auto* button = new QPushButton(text);
    button->setFont(dashboardFont(TextStyle::body));
    const int side = large ? 16 : 14;
    if (!symbol.empty()) button->setIcon(QIcon(symbolPixmap(symbol, side * 2, dashboardColor(DashboardColor::primary))));
    button->setIconSize(QSize(side, side));
    if (large) button->setMinimumHeight(32);
    return button;
}

}  // namespace norvale::app
