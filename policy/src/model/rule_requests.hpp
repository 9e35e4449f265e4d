#pragma once
// Small request records shared by both policy bundle dialects: matchers, usage accounting, path-class
// and unknown-app policies, and daily overrides. Readers check JSON shape and integer ranges only;
// every text is kept exactly as sent and judged by the compilers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc/record.hpp"

namespace norvale::policy {

// How a running program or web target is recognised as an app: a matcher kind named by `type`
// and the text it compares with.
struct AppMatcherRequest {
    std::string type;
    std::string value;

    static constexpr auto describe() {
        using R = AppMatcherRequest;
        return doc::record<R>("AppMatcherRequest", doc::required("type", &R::type), doc::required("value", &R::value));
    }
    bool operator==(const AppMatcherRequest&) const = default;
};

// Which kinds of use ("foreground", "background", "idle") count against a limit, and after how
// much idle time counting pauses. An empty list and none stay apart.
struct UsageAccountingRequest {
    std::optional<std::vector<std::string>> billable_components;
    std::optional<std::int32_t> idle_pause_after_seconds;

    static constexpr auto describe() {
        using R = UsageAccountingRequest;
        return doc::record<R>("UsageAccountingRequest", doc::optional("billable_components", &R::billable_components),
                              doc::optional("idle_pause_after_seconds", &R::idle_pause_after_seconds));
    }
    bool operator==(const UsageAccountingRequest&) const = default;
};

// What happens to executables from one class of locations.
struct PathClassPolicyRequest {
    std::string path_class;
    std::string default_action;
    std::optional<bool> notify_parent;
    std::optional<bool> requires_approval;

    static constexpr auto describe() {
        using R = PathClassPolicyRequest;
        return doc::record<R>("PathClassPolicyRequest", doc::required("path_class", &R::path_class),
                              doc::required("default_action", &R::default_action),
                              doc::optional("notify_parent", &R::notify_parent),
                              doc::optional("requires_approval", &R::requires_approval));
    }
    bool operator==(const PathClassPolicyRequest&) const = default;
};

// What happens to an app or web target that no rule covers.
struct UnknownAppPolicyRequest {
    std::string default_action;
    std::optional<bool> notify_parent;
    std::optional<bool> requires_approval;

    static constexpr auto describe() {
        using R = UnknownAppPolicyRequest;
        return doc::record<R>("UnknownAppPolicyRequest", doc::required("default_action", &R::default_action),
                              doc::optional("notify_parent", &R::notify_parent),
                              doc::optional("requires_approval", &R::requires_approval));
    }
    bool operator==(const UnknownAppPolicyRequest&) const = default;
};

// A change to one limit or block for one usage date ("temporary_unlock", "block", "unblock",
// "add_minutes", "subtract_minutes"; the type is carried unchanged).
struct DailyOverrideRequest {
    std::string tracking_key;
    std::string override_type;
    std::optional<std::int32_t> value_minutes;
    std::optional<std::string> value_timestamp;  // RFC 3339, parsed by the compilers
    std::string applies_to_date;                 // usage date, YYYY-MM-DD
    std::string transaction_id;

    static constexpr auto describe() {
        using R = DailyOverrideRequest;
        return doc::record<R>("DailyOverrideRequest", doc::required("tracking_key", &R::tracking_key),
                              doc::required("override_type", &R::override_type),
                              doc::optional("value_minutes", &R::value_minutes),
                              doc::optional("value_timestamp", &R::value_timestamp),
                              doc::required("applies_to_date", &R::applies_to_date),
                              doc::required("transaction_id", &R::transaction_id));
    }
    bool operator==(const DailyOverrideRequest&) const = default;
};

}  // namespace norvale::policy
