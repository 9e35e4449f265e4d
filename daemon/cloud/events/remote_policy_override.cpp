#include "cloud/events/remote_policy_override.hpp"

#include <string>

#include "cloud/sync/raw_policy_bundle_store.hpp"
#include "policy_host/policy_bundle_installing.hpp"

namespace norvale::daemon {

RemoteCommandReply applyPolicyOverride(const RemoteCommandEnvelope& command, const RemoteCommandApplicator& applicator,
                                       RawPolicyBundleStore* store, PolicyBundleInstalling* engine,
                                       contracts::Timestamp now, std::string_view dayResetTimeLocal) {
    if (store == nullptr) return {"failed", "No policy store configured for remote command application."};
    if (engine == nullptr) return {"failed", "No policy engine configured for remote command application."};

    auto cached = store->loadRawBundle();
    if (!cached) return {"failed", "[" + cached.error().code + "] " + cached.error().message};
    if (!*cached) return {"rejected", "No cached policy bundle is available to apply the command."};

    auto result = applicator.apply(**cached, command.type, command.id, command.payload.value_or(RemoteCommandPayload{}),
                                   now, dayResetTimeLocal);
    if (result.outcome != RemoteCommandApplicator::Outcome::applied || !result.mutatedBundle) {
        return {std::string(RemoteCommandApplicator::text(result.outcome)), std::move(result.message)};
    }

    if (auto saved = store->saveRawBundle(*result.mutatedBundle); !saved) {
        return {"failed", "[" + saved.error().code + "] " + saved.error().message};
    }
    if (auto installed = engine->installPolicyBundle(*result.mutatedBundle); !installed) {
        return {"failed", "[" + installed.error().code + "] " + installed.error().message};
    }
    return {"applied", std::move(result.message)};
}

}  // namespace norvale::daemon
