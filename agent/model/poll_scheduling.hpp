#pragma once
// When the next poll runs: the poll loop asks for one call after a delay, so tests can stand a
// timer of their own in for the real one and run the loop without waiting.

#include <chrono>
#include <functional>

#include <QObject>
#include <QTimer>

namespace norvale::agent {

class PollScheduling {
public:
    virtual ~PollScheduling() = default;
    // Calls `fire` once, on the main thread, `delay` from now. Main thread only.
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// Qt's single-shot timers; a call still waiting when the scheduler goes is dropped.
class QtPollScheduler final : public QObject, public PollScheduling {
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
        QTimer::singleShot(delay, this, std::move(fire));
    }
};

}  // namespace norvale::agent
