#include "core/engine/policy_core.hpp"

#include <optional>
#include <utility>

#include "core/policy/compiled_policy_compiler.hpp"
#include "core/policy/legacy_policy_compiler.hpp"

namespace norvale::policy {
namespace {

// The checks of a bundle of either dialect that come before compiling it: its type, then its update
// time (read as given, untrimmed). Gives the update time, none when the bundle has none.
template <class Bundle>
std::expected<std::optional<Instant>, Error> check_bundle_head(const Bundle& bundle) {
    if (bundle.type != "policy_bundle") {
        return std::unexpected(Error::make(error_code::invalid_policy_payload, "type must be policy_bundle"));
    }
    if (!bundle.policy_updated_at) return std::optional<Instant>{};
    auto updated_at = parse_utc(*bundle.policy_updated_at);
    if (!updated_at) return std::unexpected(Error::make(error_code::invalid_policy_payload, std::move(updated_at.error())));
    return std::optional<Instant>{*updated_at};
}

}  // namespace

PolicyCore::PolicyCore(CoreConfig config, std::shared_ptr<const Clock> clock)
    : config_(std::move(config)), clock_(std::move(clock)) {}

std::expected<CreatedPolicyCore, Error> PolicyCore::create(const CoreConfigRequest& request,
                                                           std::shared_ptr<const Clock> clock) {
    auto config = check_core_config_request(request);
    if (!config) return std::unexpected(std::move(config.error().error));

    CoreCreateResult result;
    result.platform = request.platform;
    result.day_reset_time_local = request.day_reset_time_local;
    result.warning_threshold_seconds = config->warning_thresholds;
    std::unique_ptr<PolicyCore> core(new PolicyCore(std::move(*config), std::move(clock)));
    return CreatedPolicyCore{std::move(core), std::move(result)};
}

std::expected<PolicyReplaceResult, Error> PolicyCore::replace_policy(PolicyBundleRequest bundle) {
    auto updated_at = check_bundle_head(bundle);
    if (!updated_at) return std::unexpected(std::move(updated_at.error()));
    auto state = compile_policy(bundle, config_.device_id, config_.platform);
    if (!state) return std::unexpected(std::move(state.error()));
    return apply_policy_state(std::move(*state), *updated_at);
}

std::expected<PolicyReplaceResult, Error> PolicyCore::replace_compiled_policy(CompiledPolicyBundleRequest bundle) {
    auto updated_at = check_bundle_head(bundle);
    if (!updated_at) return std::unexpected(std::move(updated_at.error()));
    auto state = compile_compiled_policy(bundle, config_.device_id, config_.platform);
    if (!state) return std::unexpected(std::move(state.error()));
    return apply_policy_state(std::move(*state), *updated_at);
}

std::string PolicyCore::take_action_id() { return "act-" + std::to_string(next_action_number_++); }

}  // namespace norvale::policy
