#include "cloud/sync/watched_account_store.hpp"

namespace norvale::daemon {

SafeguardsFileWatchedAccountStore::SafeguardsFileWatchedAccountStore(std::string path, const SafeguardsFileAccess& access)
    : file_(std::move(path), access) {}

SafeguardsFileError SafeguardsFileWatchedAccountStore::malformedWatchedAccountUids(const std::string& path) {
    return {"malformed_watched_account_uids", path + " has a watchedAccountUids value that is not a list of strings"};
}

std::expected<std::vector<std::string>, SafeguardsFileError> SafeguardsFileWatchedAccountStore::loadUids() const {
    auto object = file_.readObject();
    if (!object) return std::unexpected(std::move(object.error()));
    const auto found = object->find(key);
    if (found == object->end()) return std::vector<std::string>{};
    if (!found->is_array()) return std::unexpected(malformedWatchedAccountUids(path()));
    std::vector<std::string> uids;
    for (const auto& element : *found) {
        if (!element.is_string()) return std::unexpected(malformedWatchedAccountUids(path()));
        uids.push_back(element.get<std::string>());
    }
    return uids;
}

std::expected<void, SafeguardsFileError> SafeguardsFileWatchedAccountStore::saveUids(
    const std::vector<std::string>& uids) const {
    auto written = file_.edit([&](SafeguardsFile::Json& object) -> std::expected<bool, SafeguardsFileError> {
        object[std::string(key)] = uids;
        return true;
    });
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
}

}  // namespace norvale::daemon
