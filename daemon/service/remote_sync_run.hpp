#pragma once
// One start of the cloud sync as one piece: the cloud client, the worker's steps over it and the
// worker that runs them. A new pairing replaces the whole run, and the old one must not linger to
// the daemon's end; yet the old worker's loop may still be in a step when the host lets go of it
// (someone else may hold the worker a moment longer), and a relay may still be in a call through
// the old client. So the run is owned through its worker: whoever lets go of the worker last ends
// the run, in the one safe order (the worker's loop is joined, then the steps it ran go, then the
// run's hold on the client), and a relay that still holds the client keeps only the client, until
// its call is done.

#include <memory>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/sync/remote_sync_worker.hpp"
#include "cloud/sync/remote_sync_worker_client.hpp"

namespace norvale::daemon {

// Makes a worker from `worker` over `steps`, which work through `client`; `worker.client` is set to
// the steps. Nothing is started. The worker returned owns the run: the steps and the run's hold on
// the client end with the last shared hold on the worker, after its loop has ended.
std::shared_ptr<RemoteSyncWorker> makeRemoteSyncRun(std::shared_ptr<RemoteSyncClient> client,
                                                    std::unique_ptr<RemoteSyncWorkerClient> steps,
                                                    RemoteSyncWorker::Dependencies worker);

}  // namespace norvale::daemon
