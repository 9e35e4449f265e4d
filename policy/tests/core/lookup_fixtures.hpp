#pragma once
// Small builders for hand-made compiled policies and process descriptors, shared by the lookup tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/policy_state.hpp"
#include "model/process_descriptor.hpp"
#include "util/instant.hpp"

namespace norvale::policy::testing_fixtures {

inline Instant at(std::string_view rfc3339) {
    auto instant = parse_utc(rfc3339);
    EXPECT_TRUE(instant.has_value()) << rfc3339;
    return instant.value_or(Instant{});
}

inline AppMatcher matcher(AppMatcherKind kind, std::string value) { return AppMatcher{kind, std::move(value)}; }

// A strong, global rule with an app key, an optional tracking key and the given matchers.
inline PolicyRule rule(std::string app_key, std::string tracking_key = {}, std::vector<AppMatcher> matchers = {}) {
    PolicyRule r;
    r.app = app_key;
    r.app_key = std::move(app_key);
    r.tracking_key = std::move(tracking_key);
    r.matchers = std::move(matchers);
    return r;
}

inline PolicyRule device_rule(PolicyRule r, std::string device) {
    r.scope = "device";
    r.target_device_id = std::move(device);
    return r;
}

inline PolicyRule provisional(PolicyRule r) {
    r.match_mode = MatchMode::provisional;
    return r;
}

inline ProcessDescriptor process(std::string raw_name, std::optional<std::string> path = std::nullopt) {
    ProcessDescriptor d;
    d.device_id = "dev-1";
    d.platform = "linux";
    d.subject_platform_id = "1001";
    d.raw_process_name = std::move(raw_name);
    d.path_present = path.has_value();
    d.normalized_path = std::move(path);
    d.process_id = 4242;
    return d;
}

inline ProcessDescriptor web(std::string domain) {
    ProcessDescriptor d = process("firefox");
    d.web_domain = std::move(domain);
    return d;
}

inline DayLimitRule day(std::vector<std::int32_t> days, std::int32_t total_seconds,
                        std::vector<LocalTimeRange> intervals = {}) {
    DayLimitRule rule;
    rule.days_of_week = std::move(days);
    rule.total_limit_seconds = total_seconds;
    rule.has_allowed_intervals = !intervals.empty();
    rule.allowed_intervals = std::move(intervals);
    return rule;
}

// A limit with one day rule for the whole week.
inline TimeLimitPolicy limit(std::string kind, std::string key, std::string display_name,
                             std::int32_t total_seconds = 3600, std::vector<LocalTimeRange> intervals = {}) {
    TimeLimitPolicy l;
    l.kind = std::move(kind);
    l.tracking_key = std::move(key);
    l.display_name = std::move(display_name);
    l.weekday_rules = {day({1, 2, 3, 4, 5, 6, 7}, total_seconds, std::move(intervals))};
    return l;
}

inline DailyOverride override_of(std::string key, std::string type, std::string date, std::int32_t minutes = 0,
                                 std::optional<Instant> timestamp = std::nullopt) {
    return DailyOverride{std::move(key), std::move(type), std::move(date), minutes, timestamp};
}

// Seconds after local midnight of "HH:MM" or "HH:MM:SS" (24:00 allowed).
constexpr std::int64_t hms(int hours, int minutes, int seconds = 0) {
    return hours * 3600LL + minutes * 60LL + seconds;
}

}  // namespace norvale::policy::testing_fixtures
