#pragma once
// Messages that may carry a helper's whole output (a failed pairing, repair or activation) shown
// without flooding the screen: the line ends and blank lines at the end are dropped, and a message
// of many lines shows its first line (what failed) and its last lines (the helper's last words),
// with a link that shows all of it and back.

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace norvale::app {

struct MessageExcerpt {
    QString whole;     // the message without its trailing blank lines and line ends
    QString excerpt;   // what shows first: the whole, or the first line, "…" and the last lines
    int lineCount = 0;  // of `whole`
    bool shortened() const { return excerpt != whole; }
};

// The first line and the last `lastLines` lines of `message` (between them a line "…"), when it
// has more than `lastLines` + 2 lines; else the whole. Lines end at "\n" (a "\r" before it goes too).
MessageExcerpt excerptOf(const QString& message, int lastLines = 4);

// Words that act as a button: drawn in the link colour (the accent), no frame, a pointing hand.
class LinkButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit LinkButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A message label with the link to see all of a long message. The label is the caller's (its font
// and colour); the view sets its text. The link, when the message is long, goes under it.
class MessageText final : public QWidget {
    Q_OBJECT

public:
    // Takes `label` over.
    explicit MessageText(QLabel* label, const QString& message = {}, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QLabel* label() const { return label_; }
    // Shown only while the message is long enough to be shortened: "Show all N lines", then
    // "Show fewer lines".
    LinkButton* moreLink() const { return more_; }
    bool showsAll() const { return showsAll_; }

private:
    void showMessage();

    QLabel* label_;
    LinkButton* more_;
    MessageExcerpt message_;
    bool showsAll_ = false;
};

}  // namespace norvale::app
