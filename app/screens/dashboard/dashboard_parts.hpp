#pragma once
// Pieces every dashboard page is built from: the page title, the thin divider between rows and the
// titled group box.

#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QPushButton>
#include <QString>

#include <string>
#include <string_view>

#include "design/dashboard_style.hpp"

class QVBoxLayout;

namespace norvale::app {

// The page title: large title, bold.
// Fills `page` with a frameless scroll area over a column with the pages' 32-point margins and
// `spacing` between its rows, and returns that column. The column is never squeezed below its
// natural height: the page scrolls instead.
QVBoxLayout* scrollingPageColumn(QWidget* page, int spacing,
                                 Qt::ScrollBarPolicy verticalBar = Qt::ScrollBarAsNeeded);

DashboardLabel* pageTitle(const QString& text);

// A one-pixel horizontal line.
QFrame* dividerLine();

// A group box with `title` (none when empty) in the headline style.
QGroupBox* groupBox(const QString& title);

// A push button with a symbol before its text, drawn in the primary text colour and drawn again
// when the application palette changes.
class SymbolButton final : public QPushButton {
    Q_OBJECT

public:
    // `side` is the symbol's side in points; its picture has twice as many pixels, for sharp
    // screens.
    SymbolButton(const QString& text, std::string_view symbol, int side, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    // Shows `symbol`, or no icon when empty.
    void setSymbol(std::string_view symbol);

protected:
    void changeEvent(QEvent* event) override;

private:
    void drawIcon();

    std::string symbol_;
    int side_;
};

// A symbol button in the body style; a large one is taller, with a larger symbol.
SymbolButton* symbolButton(const QString& text, std::string_view symbol, bool large = false);

}  // namespace norvale::app
