#pragma once
// The policy bundle store as the cloud sync uses it, with a word to the monitoring after every
// bundle it saved: a new policy may watch a child whose programs already run, and those are judged
// the moment the policy takes effect, not at the next periodic look.

#include <functional>
#include <utility>

#include "cloud/sync/raw_policy_bundle_store.hpp"

namespace norvale::daemon {

class NotifyingPolicyStore final : public RawPolicyBundleStore {
public:
    // `store` must outlive this; `saved` runs on the saving thread after each successful save.
    NotifyingPolicyStore(RawPolicyBundleStore& store, std::function<void()> saved)
        : store_(store), saved_(std::move(saved)) {}

    std::expected<std::optional<std::string>, platform::FileError> loadRawBundle() override {
        return store_.loadRawBundle();
    }

    std::expected<void, platform::FileError> saveRawBundle(std::string_view bundle) override {
        auto saved = store_.saveRawBundle(bundle);
        if (saved && saved_) saved_();
        return saved;
    }

private:
    RawPolicyBundleStore& store_;
    const std::function<void()> saved_;
};

}  // namespace norvale::daemon
