#pragma once
// Work for the UI thread, handed over from any thread. The app model and every screen live on that
// thread; background work posts its results back through this. The Qt form comes with the app
// entry; tests use ManualUiExecutor.

#include <functional>

namespace norvale::app {

class UiExecutor {
public:
    virtual ~UiExecutor() = default;
    // Runs `task` on the UI thread later, after what is already queued. Safe from any thread.
    virtual void post(std::function<void()> task) = 0;
};

}  // namespace norvale::app
