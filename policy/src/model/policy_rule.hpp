#pragma once
// A compiled app rule: which processes or web targets it governs and what it allows them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_matcher.hpp"
#include "model/local_time_range.hpp"
#include "model/rare_value.hpp"
#include "model/shared_list.hpp"
#include "model/usage_accounting.hpp"
#include "util/instant.hpp"

namespace norvale::policy {

// Provisional rules lose to strong ones when both govern a process.
enum class MatchMode : std::uint8_t { strong, provisional };

// What the rarely set fields of a rule hold when a policy leaves them out.
const std::string& default_rule_scope();                   // "global"
const std::string& default_policy_mode();                  // "track_enforce"
const std::optional<std::string>& no_target_device();      // none
const std::optional<Instant>& no_temporary_unlock();       // none

// A policy holds thousands of rules, so fields most rules leave at their default are held as one
// pointer each (RareValue) and the lists as one pointer each (SharedList).
struct PolicyRule {
    std::string app;                              // last fallback for display
    std::string app_key;                          // normalized process name; key of the by-app indexes
    std::string tracking_key;                     // trimmed; may be empty in the legacy dialect
    std::string display_name;                     // trimmed; empty when none
    std::string group_id;                         // empty when the rule has no group
    std::string group_display_name;               // trimmed; empty when none
    SharedList<AppMatcher> matchers;              // in input order; never empty
    // The path lists and windows are often alike across many rules of a policy, so equal lists of a
    // finalized policy share one storage.
    SharedList<std::string> allowed_path_classes;   // trimmed, lower-cased, no empty entries
    SharedList<std::string> blocked_path_classes;   // as above
    SharedList<std::string> allowed_path_prefixes;  // normalized policy paths keeping their case, no empty entries
    SharedList<std::string> blocked_path_prefixes;  // normalized policy paths (lower-cased), no empty entries
    SharedList<LocalTimeRange> allowed_local_time_ranges;  // unordered, unchecked
    RareValue<std::string, &default_rule_scope> scope;  // only exactly "device" binds the rule to one device
    RareValue<std::optional<std::string>, &no_target_device> target_device_id;  // the device a "device" rule is bound to
    RareValue<std::optional<Instant>, &no_temporary_unlock> temporary_unlock_until;
    RareValue<std::string, &default_policy_mode> policy_mode;  // trimmed, lower-cased, not validated
    std::optional<std::int32_t> group_daily_limit_minutes;
    std::int32_t daily_limit_minutes = 0;
    UsageAccounting usage_accounting;
    MatchMode match_mode = MatchMode::strong;
    bool blocked_now = false;

    // The rule's own key: `tracking_key` when not empty, else `app_key`. Rules with one base key
    // form one group when classifying, and a subject's rule hides the default rules of its base key.
    std::string_view base_key() const { return tracking_key.empty() ? app_key : tracking_key; }

    // "group:" and the trimmed group id, when that is not blank; otherwise none.
    std::optional<std::string> effective_group_tracking_key() const;

    // The key the rule is indexed and counted under: the group key, else the tracking key when not
    // empty, else the app key; a rule of scope exactly "device" with a target device appends ":" and
    // that device id.
    std::string effective_tracking_key() const;

    // The name statuses and actions show for the rule: the trimmed group display name when the rule
    // has a group and that name is not blank; else the trimmed display name when not empty; else `app`.
    std::string effective_display_name() const;

    // The name of the app itself: the trimmed display name when not empty, else `app`.
    std::string effective_app_display_name() const;

    bool operator==(const PolicyRule&) const = default;
};

}  // namespace norvale::policy
