#include "app_delegate.hpp"

#include <QApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "model/app_model.hpp"

namespace norvale::app {

AppDelegate::AppDelegate(QApplication& application) {
    QApplication::setQuitOnLastWindowClosed(true);
    connect(&application, &QCoreApplication::aboutToQuit, this, [this] { applicationWillTerminate(); });
}

void AppDelegate::applicationDidFinishLaunching() {
    bringAllForward();
    QTimer::singleShot(0, this, [] { bringAllForward(); });
}

void AppDelegate::applicationWillTerminate() {
    if (AppModel* model = AppModel::current()) model->quitting();
}

void AppDelegate::anotherStartAsked() {
    for (QWidget* window : appWindows()) {
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window->show();
        window->raise();
        window->activateWindow();
    }
}

std::vector<QWidget*> AppDelegate::appWindows() {
    std::vector<QWidget*> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        // Menus, tooltips and other helper windows are not the app's windows.
        if (window->isWindow() && window->windowType() == Qt::Window) windows.push_back(window);
    }
    return windows;
}

void AppDelegate::bringAllForward() {
    for (QWidget* window : appWindows()) bringForward(*window);
}

void AppDelegate::bringForward(QWidget& window) {
    if (const QScreen* screen = window.screen()) {
        QRect frame = window.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.show();
    window.raise();
    window.activateWindow();
}

void AppDelegate::hideAllWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
}

}  // namespace norvale::app
