#pragma once
// The small spinning indicator beside a status text while something runs: twelve spokes, the
// brightest turning round once a second. It turns only while shown.

#include <QBasicTimer>
#include <QWidget>

namespace norvale::app {

class SmallProgressIndicator final : public QWidget {
    Q_OBJECT

public:
    explicit SmallProgressIndicator(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QBasicTimer timer_;
    int phase_ = 0;
};

}  // namespace norvale::app
