#include "core/policy/fallback_policies.hpp"

#include "core/policy/app_matching.hpp"
#include "util/text.hpp"

namespace norvale::policy {

const ClassDefaultPolicy* get_class_default_policy(const PolicyState& state, std::string_view subject,
                                                   const ProcessDescriptor& descriptor) {
    if (descriptor.is_os_component) return nullptr;
    const auto it = state.class_default_policies.find(subject);
    if (it == state.class_default_policies.end()) return nullptr;

    const DescriptorForms forms = descriptor_forms(descriptor);
    const ClassDefaultPolicy* winner = nullptr;
    std::int32_t winner_score = 0;
    for (const ClassDefaultPolicy& policy : it->second) {
        std::optional<std::int32_t> best;
        for (const AppMatcher& matcher : policy.class_matchers) {
            const MatchResult result = match_score(matcher, forms);
            if (result.matched && (!best || result.score > *best)) best = result.score;
        }
        if (best && (winner == nullptr || *best > winner_score)) {
            winner = &policy;
            winner_score = *best;
        }
    }
    return winner;
}

std::optional<UnknownAppPolicy> get_unknown_app_policy(const PolicyState& state, std::string_view subject,
                                                       const ProcessDescriptor& descriptor) {
    const auto subject_policy = [&](const TextMap<UnknownAppPolicy>& table) -> std::optional<UnknownAppPolicy> {
        const auto it = table.find(subject);
        if (it == table.end()) return std::nullopt;
        return it->second;
    };

    if (is_web_observation(descriptor)) return subject_policy(state.default_unknown_web_policy);
    if (descriptor.is_os_component) return std::nullopt;

    const std::optional<std::string>& class_source =
        descriptor.path_class ? descriptor.path_class : descriptor.origin_class;
    const auto classes = state.path_class_policies.find(subject);
    if (class_source && classes != state.path_class_policies.end()) {
        const std::string path_class = ascii_lower(trim(*class_source));
        for (const PathClassPolicy& policy : classes->second) {
            if (policy.path_class == path_class) {
                return UnknownAppPolicy{policy.default_action, policy.notify_parent, policy.requires_approval};
            }
        }
    }
    return subject_policy(state.default_unknown_app_policy);
}

std::string_view unknown_reason_code(std::string_view action, bool is_web) {
    if (action == "block") return is_web ? "blocked_unknown_web_policy" : "blocked_unknown_app_policy";
    if (action == "warn" || action == "inform") {
        return is_web ? "warned_unknown_web_policy" : "warned_unknown_app_policy";
    }
    if (action == "allow") return is_web ? "allowed_unknown_web" : "allowed_unknown_app";
    if (action == "track_only" || action == "allow_notify") {
        return is_web ? "recorded_unknown_web_candidate" : "recorded_unknown_app_candidate";
    }
    return "ignored_not_monitored";
}

}  // namespace norvale::policy
