#pragma once
// The one Qt application of the entry's test program, on the offscreen platform, and a wait that
// keeps the event loop turning until something has happened.

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace norvale::app::testing {

inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "app_entry_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop until `condition` holds or `limit` has passed; true when it held. For waits on
// other threads and processes, which no injected clock can stand in for.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    qtApplication();
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace norvale::app::testing
