#pragma once
// The policy app name of a process, from its executable's file name or its short name.
//
// This must stay the very rule by which the monitoring code identifies apps everywhere else
// (trimmed, lower-cased, one ".exe", ".app" or ".bundle" suffix removed): a process name that
// differed from the names the policy is matched with would slip past every app rule.

#include <string>
#include <string_view>

namespace norvale::daemon {

std::string normalizeAppName(std::string_view rawName);

}  // namespace norvale::daemon
