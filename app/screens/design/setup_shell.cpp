#include "design/setup_shell.hpp"

#include "design/appearance.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace norvale::app {

namespace {

constexpr int kSidePadding = 28;

// A widget filled with one palette role: the footer's background and the rule above it.
class RoleFill final : public QWidget {
public:
    RoleFill(PaletteRole role, QWidget* parent) : QWidget(parent), role_(role) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), currentPalette().*role_);
    }

private:
    PaletteRole role_;
};

// Lays `inner` out at most `maxWidth` wide plus the side padding, centred in the width `outer` gets;
// `vertical` places it in the height `outer` gets (top: at its own height, not stretched).
void centre(QWidget* outer, QWidget* inner, int maxWidth, Qt::Alignment vertical = {}) {
    auto* row = new QHBoxLayout(outer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    inner->setMaximumWidth(maxWidth + 2 * kSidePadding);
    inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addStretch(0);
    row->addWidget(inner, 1, vertical);
    row->addStretch(0);
}

}  // namespace

void bringIntoView(QWidget* widget) {
    // After the turn that placed it: by then its layout request is queued, and handled here first.
    QTimer::singleShot(0, widget, [shown = QPointer<QWidget>(widget)] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (shown == nullptr) return;
        for (QWidget* up = shown->parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(up)) {
                // Up or down only: a column scrolled sideways stays where the parent put it.
                const int across = area->horizontalScrollBar()->value();
                area->ensureWidgetVisible(shown, 0, 16);
                area->horizontalScrollBar()->setValue(across);
                return;
            }
        }
    });
}

SetupShell::SetupShell(int maxContentWidth, Header header, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (header == Header::shown) {
        auto* outer = new QWidget(this);
        auto* inner = new QWidget(outer);
        header_ = new QVBoxLayout(inner);
        header_->setContentsMargins(kSidePadding, 0, kSidePadding, 0);
        header_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        centre(outer, inner, maxContentWidth);
        column->addWidget(outer);
    }

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("SetupShellScrollArea"));
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    // Sideways too: at the window's smallest, beside the sidebar, a column of wide cards may not
    // fit, and what does not fit must still be reachable.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setAutoFillBackground(false);
    auto* scrolled = new QWidget();
    auto* inner = new QWidget(scrolled);
    content_ = new QVBoxLayout(inner);
    content_->setContentsMargins(kSidePadding, 16, kSidePadding, 16);
    content_->setSpacing(14);
    centre(scrolled, inner, maxContentWidth, Qt::AlignTop);
    scroll_->setWidget(scrolled);
    scrolled->setAutoFillBackground(false);  // setWidget() turns it on; the page shows through
    column->addWidget(scroll_, 1);

    auto* rule = new RoleFill(&VantorPalette::line, this);
    rule->setObjectName(QStringLiteral("SetupShellRule"));
    rule->setFixedHeight(1);
    column->addWidget(rule);

    footerBar_ = new RoleFill(&VantorPalette::footer, this);
    footerBar_->setObjectName(QStringLiteral("SetupShellFooter"));
    auto* footerInner = new QWidget(footerBar_);
    footer_ = new QHBoxLayout(footerInner);
    footer_->setContentsMargins(kSidePadding, 12, kSidePadding, 12);
    footer_->setSpacing(12);
    centre(footerBar_, footerInner, maxContentWidth);
    column->addWidget(footerBar_);

    applyTint();
    connect(&Appearance::shared(), &Appearance::schemeChanged, this, &SetupShell::applyTint);
}

void SetupShell::applyTint() {
    // Controls, links and selection marks inside the shell take the accent.
    QPalette colors = palette();
    colors.setColor(QPalette::Highlight, currentPalette().accent);
    colors.setColor(QPalette::Link, currentPalette().accent);
    setPalette(colors);
}

void SetupShell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), currentPalette().page);
}

}  // namespace norvale::app
