#pragma once
// Runs a blocking step on a pool thread and hands its result back on a receiver's thread, so the
// main thread never waits on a slow desktop service.

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThread>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace norvale::agent {

// Runs `work` on `pool` and calls `done` with its result on `receiver`'s thread (the calling thread),
// once, unless `receiver` is gone by then; the work still runs to its end.
template <typename Result>
void runOffMainThread(QThreadPool& pool, QObject* receiver, std::function<Result()> work,
                      std::function<void(Result)> done) {
    Q_ASSERT(receiver->thread() == QThread::currentThread());
    auto promise = std::make_shared<QPromise<Result>>();
    promise->start();
    // The watcher is the receiver's child, so it goes with the receiver and the result is dropped.
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(promise->future());
    pool.start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
}

}  // namespace norvale::agent
