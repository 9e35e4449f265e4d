#include "core/engine/process_identity.hpp"

#include "util/text.hpp"

namespace norvale::policy {
namespace {

// The trimmed text when present and not blank.
std::optional<std::string_view> filled_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

}  // namespace

std::string descriptor_tracking_key(const ProcessDescriptor& descriptor) {
    if (const auto category = filled_text(descriptor.web_category)) return "web:category:" + ascii_lower(*category);
    if (const auto domain = filled_text(descriptor.web_domain)) return "web:domain:" + ascii_lower(*domain);
    return std::string(trim(descriptor.raw_process_name));
}

const PolicyRule& primary_rule(const std::vector<const PolicyRule*>& rules) {
    for (const PolicyRule* rule : rules) {
        if (rule->scope == "device") return *rule;
    }
    return *rules.front();
}

ActiveProcess active_process_record(const ProcessDescriptor& descriptor, const PolicyRule& rule,
                                    Instant started_at) {
    const std::string rule_key(rule.base_key());
    ActiveProcess process;
    process.subject_id = descriptor.subject_id;
    process.subject_platform_id = std::string(trim(descriptor.subject_platform_id));
    process.session_id = descriptor.session_id;
    process.app_tracking_key = rule_key;
    process.app_key = rule_key;
    process.group_tracking_key = rule.effective_group_tracking_key();
    process.display_name = descriptor.display_name.value_or(rule.effective_app_display_name());
    if (process.group_tracking_key) process.group_display_name = rule.effective_display_name();
    process.platform = descriptor.platform;
    process.device_id = descriptor.device_id;
    process.process_id = descriptor.process_id;
    process.raw_process_name = descriptor.raw_process_name;
    process.bin_path = descriptor.normalized_path.value_or(descriptor.raw_process_name);
    process.process_started_at = started_at;
    process.app = App{process.raw_process_name, process.bin_path, process.display_name, rule_key,
                      process.platform, process.device_id};
    return process;
}

}  // namespace norvale::policy
