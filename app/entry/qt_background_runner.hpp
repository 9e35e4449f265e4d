#pragma once
// The background runner of the running app: work runs on a pool of threads of its own, and each
// completion comes back through Qt's event queue of the thread the runner was made on (the main
// thread).

#include <QObject>
#include <QThreadPool>

#include "model/background_runner.hpp"

namespace norvale::app {

class QtBackgroundRunner final : public BackgroundRunner {
public:
    // Make it on the main thread.
    QtBackgroundRunner();
    // Waits for the work under way; completions not yet delivered are dropped, so none runs after
    // what it refers to has gone.
    ~QtBackgroundRunner() override;
    QtBackgroundRunner(const QtBackgroundRunner&) = delete;
    QtBackgroundRunner& operator=(const QtBackgroundRunner&) = delete;

    void run(std::function<void()> work, std::function<void()> done) override;

private:
    QObject receiver_;
    QThreadPool pool_;
};

}  // namespace norvale::app
