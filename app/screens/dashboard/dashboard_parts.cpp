#include "dashboard/dashboard_parts.hpp"

#include <QFrame>
#include <QIcon>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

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

SymbolButton::SymbolButton(const QString& text, std::string_view symbol, int side, QWidget* parent)
    : QPushButton(text, parent), symbol_(symbol), side_(side) {
    setIconSize(QSize(side, side));
    drawIcon();
}

void SymbolButton::setSymbol(std::string_view symbol) {
    symbol_ = symbol;
    drawIcon();
}

void SymbolButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (followsPaletteChange(*event)) drawIcon();
}

void SymbolButton::drawIcon() {
    setIcon(symbol_.empty() ? QIcon() : QIcon(symbolPixmap(symbol_, side_ * 2, dashboardColor(DashboardColor::primary))));
}

SymbolButton* symbolButton(const QString& text, std::string_view symbol, bool large) {
    auto* button = new SymbolButton(text, symbol, large ? 16 : 14);
    button->setFont(dashboardFont(TextStyle::body));
    if (large) button->setMinimumHeight(32);
    return button;
}

QVBoxLayout* scrollingPageColumn(QWidget* page, int spacing, Qt::ScrollBarPolicy verticalBar) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(verticalBar);
    outer->addWidget(scroll);
    auto* content = new QWidget();
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(spacing);
    scroll->setWidget(content);
    return column;
}

}  // namespace norvale::app
