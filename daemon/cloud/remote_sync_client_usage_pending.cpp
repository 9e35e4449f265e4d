// The usage and status upload is not part of this build yet. Until it is, the time-request relay's
// upload before a request reports a failure (and the request still goes out), rather than a
// success that sent nothing.

#include "cloud/remote_sync_client.hpp"

namespace norvale::daemon {

std::expected<void, RemoteUsageUploadError> RemoteSyncClient::uploadUsageAndStatus() {
    return std::unexpected(RemoteUsageUploadError{"not_available", "the usage upload is not built yet"});
}

}  // namespace norvale::daemon
