#pragma once
// Compile steps that both policy dialects share: matchers, unknown-app actions, path-class and
// unknown-app policies, daily overrides, the device filter and the time limits a rule implies by
// itself. Every failure is "invalid_policy_payload" with the system's own message.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/policy/compile_result.hpp"
#include "model/app_defaults.hpp"
#include "model/app_matcher.hpp"
#include "model/daily_override.hpp"
#include "model/policy_rule.hpp"
#include "model/rule_requests.hpp"
#include "model/time_limit_policy.hpp"
#include "util/environment.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// The matchers in input order, each kind named by its trimmed "type" and its trimmed value normalized
// for that kind (process names as app keys, paths as policy paths through `env`, domain suffixes
// without leading dots, everything else ASCII lower-cased). None gives an empty list.
CompileResult<std::vector<AppMatcher>> compile_app_matchers(
    const std::optional<std::vector<AppMatcherRequest>>& matchers,
    const EnvironmentLookup& env = process_environment());

// The action trimmed and ASCII lower-cased, when it is one of "ignore", "allow", "allow_notify",
// "track_only" and "block".
CompileResult<std::string> normalize_unknown_app_action(std::string_view action);

// A path class (trimmed, ASCII lower-cased, not blank) with its normalized action; absent flags are false.
CompileResult<PathClassPolicy> compile_path_class_policy(const PathClassPolicyRequest& request);

// A list of path-class policies in order, stopping at the first that fails.
CompileResult<std::vector<PathClassPolicy>> compile_path_class_policies(
    const std::vector<PathClassPolicyRequest>& requests);

// The policy for apps or web targets that no rule covers: its normalized action; absent flags are false.
CompileResult<UnknownAppPolicy> compile_unknown_app_policy(const UnknownAppPolicyRequest& request);

// A parent's change for one day. The tracking key is trimmed; a "value_timestamp" that is not blank
// must be an RFC 3339 instant as written (untrimmed). Nothing else is checked.
CompileResult<DailyOverride> compile_daily_override(const DailyOverrideRequest& request);

// An instant written as RFC 3339 text: none when the text is none or blank, else the untrimmed text
// parsed, failing with the parser's message.
CompileResult<std::optional<Instant>> compile_optional_instant(const std::optional<std::string>& text);

// Which prefixes a list holds: those that block are folded to lower case (matching them can only
// block more); those that allow keep their letter case, since allowing is decided on the exact path.
enum class PrefixUse { blocking, allowing };

// Each entry normalized as a policy path through `env`; entries that come out empty are dropped.
std::vector<std::string> compile_path_prefixes(const std::optional<std::vector<std::string>>& prefixes,
                                               PrefixUse use,
                                               const EnvironmentLookup& env = process_environment());

// True unless the rule is bound to a device (scope exactly "device") other than `device_id`, or to
// no device at all: a rule that does not belong here is dropped with the limits it implies.
bool rule_belongs_to_device(const PolicyRule& rule, std::string_view device_id);

// The limits a rule implies by itself: always one "app" (or "web", for a web tracking key) limit on
// the rule's tracking key (else its app key) with the rule's daily limit and windows on every
// weekday; and a "group" limit when the rule has a group and a group limit.
std::vector<TimeLimitPolicy> build_implicit_time_limit_policies_from_rule(const PolicyRule& rule);

}  // namespace norvale::policy
