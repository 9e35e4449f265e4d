#include "core/policy/web_category.hpp"

#include "core/policy/app_matching.hpp"
#include "util/text.hpp"

namespace norvale::policy {

std::optional<std::string> resolve_web_category(const PolicyState& state, std::string_view subject,
                                                std::string_view domain) {
    const std::string_view trimmed = trim(domain);
    const auto categories = state.web_domain_categories.find(subject);
    if (trimmed.empty() || categories == state.web_domain_categories.end()) return std::nullopt;

    // Two listed domains that both apply and have one length are the same text, so the longest is
    // unique and the map's order does not matter.
    const std::string* best_domain = nullptr;
    const std::string* best_category = nullptr;
    for (const auto& [listed, category] : categories->second) {
        if (!domain_is_within(trimmed, listed)) continue;
        if (best_domain == nullptr || listed.size() > best_domain->size()) {
            best_domain = &listed;
            best_category = &category;
        }
    }
    if (best_category == nullptr) return std::nullopt;
    return *best_category;
}

}  // namespace norvale::policy
