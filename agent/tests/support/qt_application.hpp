#pragma once
// The one Qt application of the agent's test program, made on first use on the offscreen platform,
// so that widgets, timers and event loops work without a screen.

#include <QApplication>

namespace norvale::agent::testing {

inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "agent_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace norvale::agent::testing
