#pragma once
// The hairline between two rows of a grouped card, inset from the leading edge so it reads as a
// separation inside one list rather than the end of it.

#include <QWidget>

namespace norvale::app {

class GroupedRowDivider final : public QWidget {
    Q_OBJECT

public:
    explicit GroupedRowDivider(int leadingInset, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int inset_;
};

}  // namespace norvale::app
