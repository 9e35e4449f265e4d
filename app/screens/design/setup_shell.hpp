#pragma once
// The frame of every setup page: on the `page` colour, a header that stays put, the page's column
// scrolling under it (sideways too, when the window is too narrow for it), and a footer row below a
// one-point rule. Header, column and footer are at
// most `maxContentWidth` wide (every screen uses 680) with 28 points either side, centred in the
// window.

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidget>

class QScrollArea;

namespace norvale::app {

// Scrolls the nearest scroll area around `widget`, up or down, so that all of its height shows (its
// top, when it is taller than the area), once the layout has made room for it: for what appears
// below the fold and needs the parent now. Nothing happens when `widget` goes first or sits in no
// scroll area.
void bringIntoView(QWidget* widget);

class SetupShell final : public QWidget {
    Q_OBJECT

public:
    enum class Header { shown, none };

    explicit SetupShell(int maxContentWidth = 680, Header header = Header::shown, QWidget* parent = nullptr);

    // Where a screen puts its views: the header slot (absent when made without one), the scrolling
    // column (spacing 14) and the footer row (spacing 12).
    QVBoxLayout* header() const { return header_; }
    QVBoxLayout* content() const { return content_; }
    QHBoxLayout* footer() const { return footer_; }

    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* footerBar() const { return footerBar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTint();

    QVBoxLayout* header_ = nullptr;
    QVBoxLayout* content_;
    QHBoxLayout* footer_;
    QScrollArea* scroll_;
    QWidget* footerBar_;
};

}  // namespace norvale::app
