#pragma once
// For the Qt tests: the one application of the test program on the offscreen platform, a wait that
// keeps the event loop turning up to a deadline (never a fixed sleep), and a UI executor that posts
// through Qt's event queue as the running app's does.

#include <QApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <functional>
#include <utility>

#include "model/ui_executor.hpp"

namespace norvale::app::testing {

inline QApplication& qtTestApplication() {
    static int argc = 1;
    static char name[] = "norvale_app_qt_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return QApplication::instance() != nullptr ? qobject_cast<QApplication*>(QApplication::instance())
                                                   : new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `condition` holds or `limit` has passed; true when it held. For what
// only the event loop or another thread or process brings about.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    qtTestApplication();
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

// Runs everything the event loop has queued now (posted tasks, deferred deletes, paints).
inline void drainEvents() {
    qtTestApplication();
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// Posts to the application object; tasks run when the event loop turns (waitUntil, drainEvents).
class QtPostingUiExecutor final : public UiExecutor {
public:
    void post(std::function<void()> task) override {
        QMetaObject::invokeMethod(&qtTestApplication(), std::move(task), Qt::QueuedConnection);
    }
};

}  // namespace norvale::app::testing
