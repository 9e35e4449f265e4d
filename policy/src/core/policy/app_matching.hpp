#pragma once
// How one matcher, and one rule made of matchers, scores a launched process or observed web target.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/app_matcher.hpp"
#include "model/policy_rule.hpp"
#include "model/process_descriptor.hpp"

namespace norvale::policy {

struct MatchResult {
    bool matched = false;
    std::int32_t score = 0;  // meaningful only when matched

    bool operator==(const MatchResult&) const = default;
};

// The forms of a descriptor that matchers compare their (already normalized) values against. Derive
// them once when one descriptor is put to many matchers.
struct DescriptorForms {
    std::string process_name;        // normalize_app_name of the trimmed raw name; compared ignoring A-Z case
    std::string process_name_lower;  // the same, ASCII-lowercased
    std::string display_name;        // trimmed display name, else trimmed raw name; ASCII-lowercased
    std::optional<std::string> path;  // normalized runtime path, ASCII-lowercased; none when empty
    std::optional<std::string> path_class;  // trimmed, lowercased path_class, else origin_class
    std::optional<std::string> bundle_id, package_name, desktop_id, signer_id, team_id, origin_class;
    std::optional<std::string> web_domain, web_url, web_category;
};

DescriptorForms descriptor_forms(const ProcessDescriptor& descriptor);

// Whether `matcher` matches, and its score: 1000 for the exact identifiers (process name, path,
// bundle, package, desktop id, domain), 975 for signer and team, 950 for the display name, 850 for
// prefixes and domain suffixes, 400 and 350 for "contains", 300 for classes and categories. A matcher
// whose descriptor form is absent does not match.
MatchResult match_score(const AppMatcher& matcher, const DescriptorForms& forms);
MatchResult match_score(const AppMatcher& matcher, const ProcessDescriptor& descriptor);

// A rule matches when any of its matchers does; its score is the sum of the matching matchers'
// scores, less 100 for a provisional rule. A rule without matchers matches the process whose
// normalized name equals its `app_key` (ignoring A-Z case), with 1000 whatever its mode.
MatchResult match_score(const PolicyRule& rule, const DescriptorForms& forms);
MatchResult match_score(const PolicyRule& rule, const ProcessDescriptor& descriptor);

// True when `domain` is `parent` or lies under it ("www.example.com" under "example.com", but not
// "badexample.com"). Byte comparison.
bool domain_is_within(std::string_view domain, std::string_view parent);

// True when the descriptor names a web target: a web domain, URL or category that is not blank.
bool is_web_observation(const ProcessDescriptor& descriptor);

// The descriptor of the application hosting the process, or none without `host_executable_path`:
// its name is the last piece of that path (split at "/" and "\"; empty when the path ends with one),
// its path that path unchanged, and it has no display name and no host; everything else is copied.
std::optional<ProcessDescriptor> host_app_descriptor(const ProcessDescriptor& descriptor);

}  // namespace norvale::policy
