// The worker's steps whose client operations this build does not have yet. Each does nothing and
// succeeds, so the worker's schedule runs whole; each is replaced by a call of the client's own
// operation as that operation is built.

#include "cloud/remote_sync_client_steps.hpp"

namespace norvale::daemon {

RemoteSyncWorkerClient::Result<void> RemoteSyncClientSteps::pollPendingCommands(std::stop_token) { return {}; }

}  // namespace norvale::daemon
