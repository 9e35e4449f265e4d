#pragma once
// What the app does at the edges of its life: bringing its window forward once it has started, and
// letting the model say goodbye (its last setup beacons) before the process ends. The app quits
// when its last window closes.

#include <QObject>

#include <vector>

class QApplication;
class QWidget;

namespace norvale::app {

class AppDelegate final : public QObject {
    Q_OBJECT

public:
    // Hooks the delegate to `application`'s end; `application` must outlive the delegate.
    explicit AppDelegate(QApplication& application);

    // Centres every window of the app on its screen and brings it to the front, now and once more
    // on the next turn of the event loop (a window manager may still be placing it the first time).
    void applicationDidFinishLaunching();

    // Runs the quit handler of the app's model, when there is one.
    void applicationWillTerminate();

    // Another start of the app asked for it: every window of the app comes to the front where it
    // is (a minimized one opened again), the first as the active window.
    void anotherStartAsked();

    // Centres `window` on its screen's free area and brings it to the front as the active window.
    static void bringForward(QWidget& window);
    // Hides every window of the app at once.
    static void hideAllWindows();

private:
    static std::vector<QWidget*> appWindows();
    static void bringAllForward();
};

}  // namespace norvale::app
