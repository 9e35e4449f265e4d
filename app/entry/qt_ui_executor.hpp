#pragma once
// The UI executor of the running app: tasks go through Qt's event queue of the thread the executor
// was made on (the main thread), after the events already queued there.

#include <QObject>

#include "model/ui_executor.hpp"

namespace norvale::app {

class QtUiExecutor final : public UiExecutor {
public:
    // Make it on the main thread: its tasks run on the thread it was made on.
    QtUiExecutor() = default;

    // Safe from any thread; never runs `task` inline, even when called on the main thread. Tasks
    // still queued when the executor goes are dropped.
    void post(std::function<void()> task) override;

private:
    QObject receiver_;
};

}  // namespace norvale::app
