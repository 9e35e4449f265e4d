#include "util/path.hpp"

#include "util/text.hpp"

namespace norvale::policy {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

bool path_starts_with(std::string_view path, std::string_view prefix) {
    if (prefix.empty()) return false;
    if (path == prefix) return true;
    if (!path.starts_with(prefix)) return false;
    if (is_separator(prefix.back())) return true;
    return is_separator(path[prefix.size()]);
}

std::string normalize_runtime_path(std::string_view path) {
    std::string_view trimmed = trim(path);
    while (!trimmed.empty() && is_separator(trimmed.back())) trimmed.remove_suffix(1);
    return std::string(trimmed);
}

std::string normalize_policy_path(std::string_view path, const EnvironmentLookup& env) {
    return unicode_lower(normalize_policy_path_keeping_case(path, env));
}

std::string normalize_policy_path_keeping_case(std::string_view path, const EnvironmentLookup& env) {
    return normalize_runtime_path(expand_windows_env_vars(trim(path), env));
}

}  // namespace norvale::policy
