#pragma once
// The popup's window: a frameless tool window, always on top, that never takes focus. An accent bar,
// the title over the wrapped message, on a rounded card with an accent border. One click anywhere
// runs the click action.

#include <QColor>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;

namespace norvale::agent {

// What the popup shows.
struct AlertPopupContent {
    std::string title{};
    std::string message{};
    bool isError = false;  // red accent; amber otherwise

    bool operator==(const AlertPopupContent&) const = default;
};

class AlertPopupView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 380;
    static constexpr int minimumHeight = 88;

    explicit AlertPopupView(std::function<void()> onClick);

    void setContent(const AlertPopupContent& content);
    // The accent of the card: rgb(232,76,61) for errors, rgb(245,166,35) otherwise.
    static QColor accentColor(bool isError);
    // The height the content needs at the popup's width, at least `minimumHeight`.
    int fittingHeight() const;

    QString titleText() const;
    QString messageText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClick_;
    QWidget* accentBar_;
    QLabel* title_;
    QLabel* message_;
    QColor accent_;
};

}  // namespace norvale::agent
