#pragma once
// Calls back each time a widget comes into view: its window opens, or a stacked layout makes it the
// current widget. A window coming back from being minimised is not a new showing.

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <utility>

namespace norvale::app {

class ShowWatcher final : public QObject {
public:
    // Watches `widget`, which owns the watcher.
    ShowWatcher(QWidget* widget, std::function<void()> onShow) : QObject(widget), onShow_(std::move(onShow)) {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !event->spontaneous()) onShow_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onShow_;
};

}  // namespace norvale::app
