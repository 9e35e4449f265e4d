#pragma once
// Turns SIGTERM (and SIGINT) into a quit of the Qt event loop, so the agent ends cleanly with status
// 0: the handler only writes a byte to a pipe, which the event loop reads.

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

signals:
    void received(int signalNumber);

private:
    std::array<int, 2> pipe_{-1, -1};
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace norvale::agent
