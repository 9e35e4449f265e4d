#include "core/policy/app_matching.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "util/app_name.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

std::optional<std::string> lowered(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return ascii_lower(trim(*text));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool equals(const std::optional<std::string>& form, std::string_view value) { return form && *form == value; }

bool begins_with(const std::optional<std::string>& form, std::string_view value) {
    return form && form->starts_with(value);
}

MatchResult scored(bool matched, std::int32_t score) { return {matched, matched ? score : 0}; }

}  // namespace

DescriptorForms descriptor_forms(const ProcessDescriptor& d) {
    DescriptorForms forms;
    forms.process_name = normalize_app_name(trim(d.raw_process_name));
    forms.process_name_lower = ascii_lower(forms.process_name);
    forms.display_name = ascii_lower(trim(d.display_name ? *d.display_name : d.raw_process_name));
    if (d.normalized_path) {
        std::string path = normalize_runtime_path(*d.normalized_path);
        if (!path.empty()) forms.path = ascii_lower(path);
    }
    forms.path_class = lowered(d.path_class ? d.path_class : d.origin_class);
    forms.bundle_id = lowered(d.bundle_id);
    forms.package_name = lowered(d.package_name);
    forms.desktop_id = lowered(d.desktop_id);
    forms.signer_id = lowered(d.signer_id);
    forms.team_id = lowered(d.team_id);
    forms.origin_class = lowered(d.origin_class);
    forms.web_domain = lowered(d.web_domain);
    forms.web_url = lowered(d.web_url);
    forms.web_category = lowered(d.web_category);
    return forms;
}

MatchResult match_score(const AppMatcher& matcher, const DescriptorForms& f) {
    const std::string_view v = matcher.value;
    using K = AppMatcherKind;
    switch (matcher.kind) {
        case K::process_name_equals: return scored(ascii_iequals(f.process_name, v), 1000);
        case K::process_name_contains: return scored(contains(f.process_name_lower, v), 400);
        case K::display_name_equals: return scored(f.display_name == v, 950);
        case K::display_name_contains: return scored(contains(f.display_name, v), 350);
        case K::exact_path: return scored(equals(f.path, v), 1000);
        case K::path_prefix: return scored(f.path && path_starts_with(*f.path, v), 850);
        case K::path_class: return scored(equals(f.path_class, v), 300);
        case K::bundle_id_equals: return scored(equals(f.bundle_id, v), 1000);
        case K::bundle_id_prefix: return scored(begins_with(f.bundle_id, v), 850);
        case K::package_name_equals: return scored(equals(f.package_name, v), 1000);
        case K::package_name_prefix: return scored(begins_with(f.package_name, v), 850);
        case K::desktop_id_equals: return scored(equals(f.desktop_id, v), 1000);
        case K::signer_equals: return scored(equals(f.signer_id, v), 975);
        case K::team_id_equals: return scored(equals(f.team_id, v), 975);
        case K::origin_class: return scored(equals(f.origin_class, v), 300);
        case K::domain_equals: return scored(equals(f.web_domain, v), 1000);
        case K::domain_suffix: return scored(f.web_domain && domain_is_within(*f.web_domain, v), 850);
        case K::url_prefix: return scored(begins_with(f.web_url, v), 850);
        case K::url_contains: return scored(f.web_url && contains(*f.web_url, v), 400);
        case K::category_equals: return scored(equals(f.web_category, v), 300);
    }
    return {};
}

MatchResult match_score(const AppMatcher& matcher, const ProcessDescriptor& descriptor) {
    return match_score(matcher, descriptor_forms(descriptor));
}

MatchResult match_score(const PolicyRule& rule, const DescriptorForms& forms) {
    if (rule.matchers.empty()) return scored(ascii_iequals(forms.process_name, rule.app_key), 1000);

    bool matched = false;
    std::int64_t sum = 0;  // a rule may hold any number of matchers; the score is held in 32 bits
    for (const AppMatcher& matcher : rule.matchers) {
        const MatchResult result = match_score(matcher, forms);
        if (!result.matched) continue;
        matched = true;
        sum += result.score;
    }
    if (!matched) return {};
    if (rule.match_mode == MatchMode::provisional) sum -= 100;
    return {true, static_cast<std::int32_t>(std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()))};
}

MatchResult match_score(const PolicyRule& rule, const ProcessDescriptor& descriptor) {
    return match_score(rule, descriptor_forms(descriptor));
}

bool domain_is_within(std::string_view domain, std::string_view parent) {
    if (domain == parent) return true;
    return domain.size() > parent.size() && domain.ends_with(parent) &&
           domain[domain.size() - parent.size() - 1] == '.';
}

bool is_web_observation(const ProcessDescriptor& d) {
    const auto present = [](const std::optional<std::string>& text) { return text && !is_blank(*text); };
    return present(d.web_domain) || present(d.web_url) || present(d.web_category);
}

std::optional<ProcessDescriptor> host_app_descriptor(const ProcessDescriptor& descriptor) {
    if (!descriptor.host_executable_path) return std::nullopt;
    const std::string& host_path = *descriptor.host_executable_path;
    const std::size_t last_separator = host_path.find_last_of("/\\");

    ProcessDescriptor host = descriptor;
    host.raw_process_name =
        last_separator == std::string::npos ? host_path : host_path.substr(last_separator + 1);
    host.normalized_path = host_path;
    host.display_name.reset();
    host.host_executable_path.reset();
    return host;
}

}  // namespace norvale::policy
