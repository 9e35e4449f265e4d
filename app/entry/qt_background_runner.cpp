#include "qt_background_runner.hpp"

#include <QMetaObject>
#include <QThread>

#include <algorithm>

namespace norvale::app {
namespace {

// The work is waiting on other programs (an administrator prompt, a pairing wait of minutes), not
// computing: a run must not queue behind a long wait, so the pool has room for many at once.
constexpr int fewestThreads = 16;

}  // namespace

QtBackgroundRunner::QtBackgroundRunner() { pool_.setMaxThreadCount(std::max(fewestThreads, QThread::idealThreadCount())); }

QtBackgroundRunner::~QtBackgroundRunner() { pool_.waitForDone(); }

void QtBackgroundRunner::run(std::function<void()> work, std::function<void()> done) {
    pool_.start([receiver = &receiver_, work = std::move(work), done = std::move(done)]() mutable {
        work();
        QMetaObject::invokeMethod(receiver, std::move(done), Qt::QueuedConnection);
    });
}

}  // namespace norvale::app
