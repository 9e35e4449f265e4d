#pragma once
// Two small badges: a step number on an accent disc, and a short text on a capsule of the caller's
// colours.

#include "design/surface.hpp"

#include <QString>
#include <QWidget>

namespace norvale::app {

class StepBadge final : public QWidget {
    Q_OBJECT

public:
    explicit StepBadge(int number, QWidget* parent = nullptr);
    int number() const { return number_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int number_;
};

class PillBadge final : public QWidget {
    Q_OBJECT

public:
    PillBadge(const QString& text, ColorSource foreground, ColorSource background, QWidget* parent = nullptr);
    const QString& text() const { return text_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ColorSource foreground_;
    ColorSource background_;
};

}  // namespace norvale::app
