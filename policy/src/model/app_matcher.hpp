#pragma once
// One compiled app matcher: what to compare a process or web target against, and how.

#include <optional>
#include <string>
#include <string_view>

#include "doc/record.hpp"

namespace norvale::policy {

// The matcher kinds, in their declaration order. A policy names a kind by its "type" text.
enum class AppMatcherKind {
    process_name_equals,
    process_name_contains,
    display_name_equals,
    display_name_contains,
    exact_path,
    path_prefix,
    path_class,
    bundle_id_equals,
    bundle_id_prefix,
    package_name_equals,
    package_name_prefix,
    desktop_id_equals,
    signer_equals,
    team_id_equals,
    origin_class,
    domain_equals,
    domain_suffix,
    url_prefix,
    url_contains,
    category_equals,
};

constexpr auto describe_enum(AppMatcherKind) {
    using K = AppMatcherKind;
    return doc::enumeration<K>("AppMatcherKind", {
                                                     {K::process_name_equals, "process_name_equals"},
                                                     {K::process_name_contains, "process_name_contains"},
                                                     {K::display_name_equals, "display_name_equals"},
                                                     {K::display_name_contains, "display_name_contains"},
                                                     {K::exact_path, "exact_path"},
                                                     {K::path_prefix, "path_prefix"},
                                                     {K::path_class, "path_class"},
                                                     {K::bundle_id_equals, "bundle_id_equals"},
                                                     {K::bundle_id_prefix, "bundle_id_prefix"},
                                                     {K::package_name_equals, "package_name_equals"},
                                                     {K::package_name_prefix, "package_name_prefix"},
                                                     {K::desktop_id_equals, "desktop_id_equals"},
                                                     {K::signer_equals, "signer_equals"},
                                                     {K::team_id_equals, "team_id_equals"},
                                                     {K::origin_class, "origin_class"},
                                                     {K::domain_equals, "domain_equals"},
                                                     {K::domain_suffix, "domain_suffix"},
                                                     {K::url_prefix, "url_prefix"},
                                                     {K::url_contains, "url_contains"},
                                                     {K::category_equals, "category_equals"},
                                                 });
}

// The kind whose "type" text is exactly `text` (byte for byte, with case); none for any other text.
constexpr std::optional<AppMatcherKind> app_matcher_kind_from_text(std::string_view text) {
    for (const auto& entry : describe_enum(AppMatcherKind{}).values) {
        if (entry.text == text) return entry.value;
    }
    return std::nullopt;
}

struct AppMatcher {
    AppMatcherKind kind = AppMatcherKind::process_name_equals;
    std::string value;  // normalized for its kind by the compiler

    bool operator==(const AppMatcher&) const = default;
};

}  // namespace norvale::policy
