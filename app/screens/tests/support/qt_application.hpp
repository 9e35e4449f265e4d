#pragma once
// The one Qt application of the screens' test program, made on first use on the offscreen
// platform, so that widgets lay out and paint without a screen.

#include <QApplication>

namespace norvale::app::testing {

inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "app_screens_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

}  // namespace norvale::app::testing
