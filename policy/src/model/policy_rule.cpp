#include "model/policy_rule.hpp"

#include "util/text.hpp"

namespace norvale::policy {

const std::string& default_rule_scope() {
    static const std::string kGlobal = "global";
    return kGlobal;
}

const std::string& default_policy_mode() {
    static const std::string kTrackEnforce = "track_enforce";
    return kTrackEnforce;
}

const std::optional<std::string>& no_target_device() {
    static const std::optional<std::string> kNone;
    return kNone;
}

const std::optional<Instant>& no_temporary_unlock() {
    static const std::optional<Instant> kNone;
    return kNone;
}

std::optional<std::string> PolicyRule::effective_group_tracking_key() const {
    const std::string_view group = trim(group_id);
    if (group.empty()) return std::nullopt;
    return "group:" + std::string(group);
}

std::string PolicyRule::effective_tracking_key() const {
    std::string key;
    if (auto group = effective_group_tracking_key()) key = std::move(*group);
    else key = tracking_key.empty() ? app_key : tracking_key;
    if (scope == "device" && target_device_id) key.append(":").append(*target_device_id);
    return key;
}

std::string PolicyRule::effective_display_name() const {
    const std::string_view group_name = trim(group_display_name);
    if (!trim(group_id).empty() && !group_name.empty()) return std::string(group_name);
    return effective_app_display_name();
}

std::string PolicyRule::effective_app_display_name() const {
    const std::string_view name = trim(display_name);
    return name.empty() ? app : std::string(name);
}

}  // namespace norvale::policy
