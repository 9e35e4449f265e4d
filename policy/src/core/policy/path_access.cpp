#include "core/policy/path_access.hpp"

#include <algorithm>
#include <vector>

#include "core/policy/app_matching.hpp"
#include "util/path.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

struct Outcome {
    std::string_view reason_code;
    std::string_view message;
    bool allowed;
    bool enforce;
};

constexpr Outcome kWebTarget{"allowed_web_target", "Web target has no executable path; path rules do not apply.",
                             true, false};
constexpr Outcome kBlockedClass{"blocked_path_class", "Process path_class matched blocked_path_classes.", false,
                                true};
constexpr Outcome kMissingPath{"blocked_missing_executable_path", "Executable path could not be resolved.", false,
                               false};
constexpr Outcome kBlockedPrefix{"blocked_path_prefix", "Executable path matched blocked_path_prefixes.", false,
                                 true};
constexpr Outcome kAllowedClass{"allowed_path_class", "Process path_class matched allowed_path_classes.", true,
                                false};
constexpr Outcome kAllowlist{"allowed_explicit_allowlist", "Executable path matched allowed_path_prefixes.", true,
                             false};
constexpr Outcome kTrusted{"allowed_trusted_system_path", "Executable path matched a trusted system install root.",
                           true, false};
constexpr Outcome kUntrusted{"blocked_untrusted_path",
                             "Executable path is outside trusted system install roots and allowed_path_prefixes.",
                             false, true};

PathEvaluation evaluation(const Outcome& outcome, std::optional<std::string> path,
                          std::optional<std::string> path_class) {
    return PathEvaluation{std::string(outcome.reason_code), std::string(outcome.message), std::move(path),
                          std::move(path_class), outcome.allowed, outcome.enforce};
}

bool listed(const SharedList<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// `path` as the file system names it: only trailing "/" removed.
std::string_view exact_path(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

// True when `path` is `prefix` or lies under it, byte for byte, with "/" as the only separator.
bool exactly_under(std::string_view path, std::string_view prefix) {
    if (prefix.empty() || !path.starts_with(prefix)) return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

}  // namespace

PathEvaluation evaluate_path_access(const PolicyRule& rule, const ProcessDescriptor& descriptor) {
    if (is_web_observation(descriptor)) return evaluation(kWebTarget, std::nullopt, std::nullopt);

    std::optional<std::string> path;
    if (descriptor.normalized_path) {
        std::string normalized = normalize_runtime_path(*descriptor.normalized_path);
        if (!normalized.empty()) path = std::move(normalized);
    }
    // Presence decides which attribute is the class; a blank one counts as no class.
    std::optional<std::string> path_class;
    if (const auto& source = descriptor.path_class ? descriptor.path_class : descriptor.origin_class) {
        std::string lowered = ascii_lower(trim(*source));
        if (!lowered.empty()) path_class = std::move(lowered);
    }

    if (path_class && listed(rule.blocked_path_classes, *path_class)) {
        return evaluation(kBlockedClass, std::move(path), std::move(path_class));
    }
    if (!path || !descriptor.path_present) return evaluation(kMissingPath, std::nullopt, std::move(path_class));

    const std::string folded = unicode_lower(*path);
    const auto folded_under = [&](const std::string& prefix) { return path_starts_with(folded, prefix); };
    if (std::any_of(rule.blocked_path_prefixes.begin(), rule.blocked_path_prefixes.end(), folded_under)) {
        return evaluation(kBlockedPrefix, std::move(path), std::move(path_class));
    }
    if (path_class && listed(rule.allowed_path_classes, *path_class)) {
        return evaluation(kAllowedClass, std::move(path), std::move(path_class));
    }
    const std::string_view exact = exact_path(*descriptor.normalized_path);
    const auto exact_under = [&](const std::string& prefix) { return exactly_under(exact, prefix); };
    if (std::any_of(rule.allowed_path_prefixes.begin(), rule.allowed_path_prefixes.end(), exact_under)) {
        return evaluation(kAllowlist, std::move(path), std::move(path_class));
    }
    if (descriptor.is_trusted_location) return evaluation(kTrusted, std::move(path), std::move(path_class));
    return evaluation(kUntrusted, std::move(path), std::move(path_class));
}

}  // namespace norvale::policy
