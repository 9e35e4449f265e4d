#include "service/remote_sync_run.hpp"

#include <utility>

namespace norvale::daemon {
namespace {

// Made in the order of its fields and ended in the reverse one: the worker, whose loop uses the
// steps, goes first; the steps, which use the client, go before the run lets go of it.
struct RemoteSyncRun {
    std::shared_ptr<RemoteSyncClient> client;
    std::unique_ptr<RemoteSyncWorkerClient> steps;
    std::unique_ptr<RemoteSyncWorker> worker;
};

}  // namespace

std::shared_ptr<RemoteSyncWorker> makeRemoteSyncRun(std::shared_ptr<RemoteSyncClient> client,
                                                    std::unique_ptr<RemoteSyncWorkerClient> steps,
                                                    RemoteSyncWorker::Dependencies worker) {
    auto run = std::make_shared<RemoteSyncRun>();
    run->client = std::move(client);
    run->steps = std::move(steps);
    worker.client = run->steps.get();
    run->worker = std::make_unique<RemoteSyncWorker>(std::move(worker));
    RemoteSyncWorker* const made = run->worker.get();
    // Shares the ownership of the whole run while pointing at its worker.
    return std::shared_ptr<RemoteSyncWorker>(std::move(run), made);
}

}  // namespace norvale::daemon
