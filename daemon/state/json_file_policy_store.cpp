#include "state/json_file_policy_store.hpp"

#include "state/state_file.hpp"

namespace norvale::daemon {

JsonFilePolicyStore::JsonFilePolicyStore(const DaemonPaths& paths) : policyFilePath_(paths.policyFile) {}

std::expected<std::optional<std::string>, platform::FileError> JsonFilePolicyStore::loadRawBundle() {
    std::lock_guard guard(mutex_);
    return readStateFile(policyFilePath_);
}

std::expected<void, platform::FileError> JsonFilePolicyStore::saveRawBundle(std::string_view bundle) {
    std::lock_guard guard(mutex_);
    return writeStateFile(policyFilePath_, bundle);
}

}  // namespace norvale::daemon
