#pragma once
// Hears the daemon's wake signal: the wake file beside the companion socket, watched with inotify
// through the main thread's event loop. Each wake runs the ring action once; several wakes close
// together may ring once.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "norvale/platform/wake_notification.hpp"

class QSocketNotifier;

namespace norvale::agent {

// Main thread only.
class WakeDoorbell final : public QObject {
    Q_OBJECT

public:
    // Watches for `name` in the folder of `socketPath`. Nothing is watched before listen().
    WakeDoorbell(const std::filesystem::path& socketPath, std::string name, std::function<void()> ring,
                 QObject* parent = nullptr);
    ~WakeDoorbell() override;

    // Starts watching unless it already does; true when it watches. Fails while the folder is
    // missing (the daemon has not made it yet): call again later. A watch whose folder went away
    // ends, and the next call starts a new one.
    bool listen();
    bool listening() const { return observer_.has_value(); }

    const std::filesystem::path& folder() const { return folder_; }

private:
    void onReadable();
    // Ends the watch from inside the notifier's signal.
    void stop();

    std::filesystem::path folder_;
    std::string name_;
    std::function<void()> ring_;
    std::optional<platform::WakeNotificationObserver> observer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace norvale::agent
