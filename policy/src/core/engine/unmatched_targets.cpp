#include "core/engine/unmatched_targets.hpp"

#include <optional>

#include "core/engine/actions.hpp"
#include "core/engine/process_identity.hpp"
#include "core/policy/app_matching.hpp"
#include "core/policy/fallback_policies.hpp"

namespace norvale::policy {
namespace {

std::string_view class_default_reason_code(std::string_view action) {
    if (action == "block") return "blocked_class_default";
    if (action == "warn" || action == "inform") return "warned_class_default";
    if (action == "allow") return "allowed_class_default";
    if (action == "track_only" || action == "allow_notify") return "recorded_class_default_candidate";
    return "ignored_not_monitored";
}

std::optional<std::string_view> view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return *text;
}

// The actions shared by both kinds of fallback policy, under one target and reason.
struct FallbackActions {
    PolicyCore& core;
    std::string_view subject;
    const ProcessDescriptor& descriptor;
    std::string tracking_key;
    std::string display_name;
    std::string_view reason_code;
    std::vector<ActionRequest> actions;

    FallbackActions(PolicyCore& c, std::string_view s, const ProcessDescriptor& d, std::string_view reason)
        : core(c),
          subject(s),
          descriptor(d),
          tracking_key(descriptor_tracking_key(d)),
          display_name(d.display_name.value_or(d.raw_process_name)),
          reason_code(reason) {}

    void candidate(std::optional<std::string_view> message) {
        actions.push_back(record_candidate_action(core, subject, tracking_key, display_name, reason_code, message,
                                                  view(descriptor.normalized_path)));
    }
    void block(std::string_view message) {
        actions.push_back(notification_action(core, subject, tracking_key, display_name, reason_code, "blocked",
                                              std::nullopt, std::nullopt));
        actions.push_back(terminate_action(core, subject, tracking_key, display_name, reason_code,
                                           {descriptor.process_id}, message));
    }
    void warn(std::string_view action, std::string_view message) {
        const std::string_view kind = is_web_observation(descriptor) ? std::string_view("web_warn") : action;
        actions.push_back(notification_action(core, subject, tracking_key, display_name, reason_code, kind,
                                              std::nullopt, message));
    }
    UnmatchedDecision finish() { return UnmatchedDecision{std::string(reason_code), std::move(actions)}; }
};

bool records_candidate(std::string_view action, bool notify_parent, bool requires_approval) {
    return notify_parent || requires_approval || action == "track_only";
}

}  // namespace

UnmatchedDecision decide_class_default(PolicyCore& core, std::string_view subject,
                                       const ProcessDescriptor& descriptor, const ClassDefaultPolicy& policy) {
    const std::string_view action = policy.default_action;
    FallbackActions out(core, subject, descriptor, class_default_reason_code(action));
    if (records_candidate(action, policy.notify_parent, policy.requires_approval)) {
        out.candidate("class=" + policy.app_class);
    }
    if (action == "block") {
        out.block("App class '" + policy.app_class + "' is blocked by policy.");
    } else if (action == "warn" || action == "inform") {
        out.warn(action, "App class '" + policy.app_class + "' has a policy warning.");
    }
    return out.finish();
}

UnmatchedDecision decide_unknown_target(PolicyCore& core, std::string_view subject,
                                        const ProcessDescriptor& descriptor, const UnknownAppPolicy& policy,
                                        UnknownTargetWarning warning) {
    const std::string_view action = policy.default_action;
    FallbackActions out(core, subject, descriptor, unknown_reason_code(action, is_web_observation(descriptor)));
    if (records_candidate(action, policy.notify_parent, policy.requires_approval)) {
        const std::optional<std::string>& path_class =
            descriptor.path_class ? descriptor.path_class : descriptor.origin_class;
        out.candidate(path_class ? std::optional<std::string>("path_class=" + *path_class) : std::nullopt);
    }
    if (action == "block") {
        out.block("Unknown app policy blocked this launch.");
    } else if ((action == "warn" || action == "inform") && warning == UnknownTargetWarning::notify) {
        out.warn(action, "Unknown target monitored under parent warning.");
    }
    return out.finish();
}

}  // namespace norvale::policy
