#pragma once
// A layout that places its items left to right at their preferred sizes and starts a new line when
// the next one would pass the right edge, like words in a paragraph. Its minimum width is that of
// its widest item, so a long run of items never makes the page wider; its height follows from the
// width it gets.

#include <QLayout>
#include <QList>

namespace norvale::app {

class FlowLayout final : public QLayout {
public:
    // `spacing` between items on a line, `lineSpacing` between lines.
    FlowLayout(int spacing, int lineSpacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    FlowLayout(const FlowLayout&) = delete;
    FlowLayout& operator=(const FlowLayout&) = delete;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `place` is false); returns the height used.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
    int lineSpacing_;
};

}  // namespace norvale::app
