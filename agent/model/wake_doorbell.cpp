#include "model/wake_doorbell.hpp"

#include <QSocketNotifier>

namespace norvale::agent {

WakeDoorbell::WakeDoorbell(const std::filesystem::path& socketPath, std::string name, std::function<void()> ring,
                           QObject* parent)
    : QObject(parent),
      folder_(platform::wakeFolderForSocket(socketPath)),
      name_(std::move(name)),
      ring_(std::move(ring)) {}

WakeDoorbell::~WakeDoorbell() {
    // The notifier goes before the descriptor it watches is closed.
    notifier_.reset();
    observer_.reset();
}

bool WakeDoorbell::listen() {
    if (observer_) return true;
    auto observer = platform::WakeNotificationObserver::open(folder_, name_);
    if (!observer) return false;
    observer_.emplace(std::move(*observer));
    notifier_ = std::make_unique<QSocketNotifier>(observer_->descriptor(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &WakeDoorbell::onReadable);
    return true;
}

void WakeDoorbell::onReadable() {
    if (!observer_) return;
    const auto woken = observer_->drain();
    if (!woken) {
        // The folder is gone or the watch broke: stop here, listen() starts over later.
        stop();
        return;
    }
    if (*woken && ring_) ring_();
}

void WakeDoorbell::stop() {
    // Called from the notifier's own signal: it is switched off now and deleted once the signal has
    // returned, before its descriptor is closed.
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
    }
    observer_.reset();
}

}  // namespace norvale::agent
