#pragma once
// What happens to applications and web targets that no rule governs.
//
// Every `default_action` is one of "ignore", "allow", "allow_notify", "track_only" and "block".

#include <string>
#include <vector>

#include "model/app_matcher.hpp"

namespace norvale::policy {

// The action for executables of one location class.
struct PathClassPolicy {
    std::string path_class;  // trimmed, lower-cased, not empty
    std::string default_action;
    bool notify_parent = false;
    bool requires_approval = false;

    bool operator==(const PathClassPolicy&) const = default;
};

// The action for an application or web target that no rule covers.
struct UnknownAppPolicy {
    std::string default_action;
    bool notify_parent = false;
    bool requires_approval = false;

    bool operator==(const UnknownAppPolicy&) const = default;
};

// The action for an application of a class recognised by its matchers.
struct ClassDefaultPolicy {
    std::string app_class;  // trimmed, lower-cased, not empty
    std::string default_action;
    std::vector<AppMatcher> class_matchers;  // not empty
    bool notify_parent = false;
    bool requires_approval = false;

    bool operator==(const ClassDefaultPolicy&) const = default;
};

}  // namespace norvale::policy
