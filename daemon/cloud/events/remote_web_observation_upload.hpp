#pragma once
// The web observation upload: each bound child's most recently seen web hosts, one request per
// child, without the hosts a child's "off" web monitoring holds back, over the cloud client's
// session and authenticated exchange. The store keeps every host; each run sends the current ones
// again with their current counts and times.

#include <expected>
#include <stop_token>

#include "cloud/connection/remote_sync_client.hpp"
#include "cloud/connection/remote_sync_error.hpp"

namespace norvale::daemon {

class RawPolicyBundleStore;
class WebVisitObservationStore;

class RemoteWebObservationUpload {
public:
    // `client` must outlive the upload, and so must the stores: the web visits (none: nothing is
    // sent) and the cached policy bundle that binds the children (none: no child is bound).
    RemoteWebObservationUpload(RemoteSyncClient& client, WebVisitObservationStore* store,
                               RawPolicyBundleStore* policyStore)
        : client_(client), store_(store), policyStore_(policyStore) {}

    // Sends each bound child's most recently seen web hosts (at most `maxObservationsPerUpload`)
    // to "v1/devices/{device}/web-observations", without the hosts its "off" web monitoring holds
    // back. Nothing without a web-visit store; the store is never changed. Fails as the usage
    // upload does, ending with the latest child's failure after trying every child.
    std::expected<void, RemoteExchangeError> uploadWebObservations(std::stop_token stop = {});

private:
    RemoteSyncClient& client_;
    WebVisitObservationStore* const store_;
    RawPolicyBundleStore* const policyStore_;
};

}  // namespace norvale::daemon
