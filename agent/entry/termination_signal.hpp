#pragma once
// Turns SIGTERM (and SIGINT) into the end of the Qt event loop, so the agent ends cleanly with status
// 0 whatever it shows: the handler only writes a byte to a pipe, which the event loop reads. A stop
// from outside (the session ending, a supervisor) is never refused the way a quit may be, which first
// asks every window to close: the status window only hides when asked, and Qt then keeps running
// while the lock overlay or a popup still shows.

#include <QObject>

#include <array>

class QSocketNotifier;

namespace norvale::agent {

class TerminationSignal final : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; one per process.
    explicit TerminationSignal(QObject* parent = nullptr);
    ~TerminationSignal() override;

private:
    std::array<int, 2> pipe_{-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace norvale::agent
