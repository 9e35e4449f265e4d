#include "core/policy/rule_candidates.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace norvale::policy {
namespace {

// The descriptor form a matcher of `kind` is compared against; null when the descriptor lacks it.
const std::string* form_of(AppMatcherKind kind, const DescriptorForms& f) {
    const auto present = [](const std::optional<std::string>& form) { return form ? &*form : nullptr; };
    using K = AppMatcherKind;
    switch (kind) {
        case K::process_name_equals:
        case K::process_name_contains: return &f.process_name_lower;
        case K::display_name_equals:
        case K::display_name_contains: return &f.display_name;
        case K::exact_path:
        case K::path_prefix: return present(f.path);
        case K::path_class: return present(f.path_class);
        case K::bundle_id_equals:
        case K::bundle_id_prefix: return present(f.bundle_id);
        case K::package_name_equals:
        case K::package_name_prefix: return present(f.package_name);
        case K::desktop_id_equals: return present(f.desktop_id);
        case K::signer_equals: return present(f.signer_id);
        case K::team_id_equals: return present(f.team_id);
        case K::origin_class: return present(f.origin_class);
        case K::domain_equals:
        case K::domain_suffix: return present(f.web_domain);
        case K::url_prefix:
        case K::url_contains: return present(f.web_url);
        case K::category_equals: return present(f.web_category);
    }
    return nullptr;
}

}  // namespace

RulePositions candidate_rules(const RuleMatchIndex& index, const DescriptorForms& forms) {
    RulePositions found = index.always;
    std::string key;  // one buffer for every key probed
    const auto probe_key = [&] {
        const std::span<const std::uint32_t> filed = index.by_value.find(key);
        found.insert(found.end(), filed.begin(), filed.end());
    };
    const auto probe = [&](AppMatcherKind kind, std::string_view text) {
        write_filing_key(key, kind, text);
        probe_key();
    };

    if (index.filed & (1u << kAppMatcherKindCount)) {
        write_app_key_filing_key(key, forms.process_name_lower);
        probe_key();
    }
    for (std::size_t k = 0; k < kAppMatcherKindCount; ++k) {
        if (!(index.filed & (1u << k))) continue;
        const auto kind = static_cast<AppMatcherKind>(k);
        const std::string* form = form_of(kind, forms);
        if (form == nullptr) continue;
        switch (filing_way(kind)) {
            case FilingWay::whole: probe(kind, *form); break;
            case FilingWay::beginning:
                for (const std::uint32_t length : index.prefix_lengths[k]) {
                    if (length > form->size()) break;
                    probe(kind, std::string_view(*form).substr(0, length));
                }
                break;
            case FilingWay::domain: {
                // The domain itself and every parent domain it lies under.
                std::string_view domain = *form;
                probe(kind, domain);
                for (std::size_t dot = domain.find('.'); dot != std::string_view::npos; dot = domain.find('.')) {
                    domain.remove_prefix(dot + 1);
                    probe(kind, domain);
                }
                break;
            }
            case FilingWay::unfiled: break;
        }
    }

    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

}  // namespace norvale::policy
