#include "watching/watched_persons.hpp"

#include <algorithm>
#include <charconv>

namespace norvale::daemon {

bool WatchedPersons::contains(std::uint32_t uid) const {
    std::shared_ptr<const std::vector<std::uint32_t>> uids;
    {
        std::lock_guard lock(mutex_);
        uids = uids_;
    }
    return uids == nullptr || std::ranges::binary_search(*uids, uid);
}

bool WatchedPersons::publish(const std::set<std::string>& subjects) {
    auto uids = std::make_shared<std::vector<std::uint32_t>>();
    for (const std::string& subject : subjects) {
        std::uint32_t uid = 0;
        const auto [end, error] = std::from_chars(subject.data(), subject.data() + subject.size(), uid);
        if (error == std::errc() && end == subject.data() + subject.size()) uids->push_back(uid);
    }
    std::ranges::sort(*uids);
    const auto [first, last] = std::ranges::unique(*uids);
    uids->erase(first, last);
    std::lock_guard lock(mutex_);
    if (uids_ != nullptr && *uids_ == *uids) return false;
    uids_ = std::move(uids);
    return true;
}

}  // namespace norvale::daemon
