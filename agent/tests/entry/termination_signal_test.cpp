#include "entry/termination_signal.hpp"

#include <csignal>
#include <unistd.h>

#include <QCloseEvent>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/qt_application.hpp"

namespace norvale::agent {
namespace {

// Hides when asked to close and refuses the close, as the status window does.
class HidesOnClose final : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        hide();
    }
};

// Qt asks the windows to close in an order of its own; with several of each kind, a window that
// refuses comes before a lock overlay or popup that would close in all but a rare order.
TEST(TerminationSignalTest, ASignalEndsTheEventLoopWhateverWindowsShow) {
    testing::qtApplication();
    std::vector<std::unique_ptr<QWidget>> windows;
    for (int i = 0; i < 6; ++i) {
        windows.push_back(std::make_unique<HidesOnClose>());
        windows.push_back(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint));
    }
    for (const auto& window : windows) window->show();

    const TerminationSignal termination;
    QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
    // Should the signal be refused, the loop ends anyway, with another status.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
}

}  // namespace
}  // namespace norvale::agent
