#pragma once
// Executable paths as the policy compares them. "/" and "\" both count as separators here, since
// policies are written for several platforms.

#include <string>
#include <string_view>

#include "util/environment.hpp"

namespace norvale::policy {

// True when `path` is `prefix` or lies under it: the prefix is a byte-for-byte beginning of the
// path that ends with a separator or is followed in the path by one ("/apps" matches "/apps/x" but
// not "/appsx"). An empty prefix never matches. No case folding: pass normalized texts.
bool path_starts_with(std::string_view path, std::string_view prefix);

// Trimmed, without trailing "/" or "\"; letter case and inner separators unchanged. A path made
// only of separators becomes empty.
std::string normalize_runtime_path(std::string_view path);

// The stored form of a policy path or prefix: trimmed, %NAME% references expanded through `env`,
// normalized as a runtime path, then lower-cased with the full Unicode mapping.
std::string normalize_policy_path(std::string_view path, const EnvironmentLookup& env = process_environment());

// The same without the lower-casing. Allow decisions compare paths exactly as the file system
// names them (case matters on Linux), so the prefixes that allow keep the parent's letter case.
std::string normalize_policy_path_keeping_case(std::string_view path,
                                               const EnvironmentLookup& env = process_environment());

}  // namespace norvale::policy
