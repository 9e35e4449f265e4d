#include "model/rule_match_index.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace norvale::policy {
namespace {

// The byte that files rules without matchers; no kind uses it.
constexpr char kAppKeyTag = static_cast<char>(kAppMatcherKindCount);

// Files `rule` in `positions`, which takes each rule once.
void file(RulePositions& positions, std::uint32_t rule) {
    if (positions.empty() || positions.back() != rule) positions.push_back(rule);
}

}  // namespace

FilingWay filing_way(AppMatcherKind kind) {
    using K = AppMatcherKind;
    switch (kind) {
        case K::process_name_contains:
        case K::display_name_contains:
        case K::url_contains: return FilingWay::unfiled;
        case K::path_prefix:
        case K::bundle_id_prefix:
        case K::package_name_prefix:
        case K::url_prefix: return FilingWay::beginning;
        case K::domain_suffix: return FilingWay::domain;
        default: return FilingWay::whole;
    }
}

void write_filing_key(std::string& key, AppMatcherKind kind, std::string_view text) {
    key.assign(1, static_cast<char>(kind));
    key.append(text);
}

void write_app_key_filing_key(std::string& key, std::string_view lowered_app_key) {
    key.assign(1, kAppKeyTag);
    key.append(lowered_app_key);
}

std::string filing_key(AppMatcherKind kind, std::string_view text) {
    std::string key;
    write_filing_key(key, kind, text);
    return key;
}

std::string app_key_filing_key(std::string_view lowered_app_key) {
    std::string key;
    write_app_key_filing_key(key, lowered_app_key);
    return key;
}

RuleMatchIndex build_rule_match_index(const std::vector<PolicyRule>& rules) {
    RuleMatchIndex index;
    for (std::uint32_t position = 0; position < rules.size(); ++position) {
        const PolicyRule& rule = rules[position];
        if (rule.matchers.empty()) {
            index.by_value.add(app_key_filing_key(ascii_lower(rule.app_key)), position);
            index.filed |= 1u << kAppMatcherKindCount;
            continue;
        }
        for (const AppMatcher& matcher : rule.matchers) {
            if (filing_way(matcher.kind) != FilingWay::unfiled) index.filed |= 1u << static_cast<unsigned>(matcher.kind);
            switch (filing_way(matcher.kind)) {
                case FilingWay::unfiled: file(index.always, position); break;
                case FilingWay::beginning: {
                    auto& lengths = index.prefix_lengths[static_cast<std::size_t>(matcher.kind)];
                    const auto length = static_cast<std::uint32_t>(matcher.value.size());
                    if (const auto at = std::lower_bound(lengths.begin(), lengths.end(), length);
                        at == lengths.end() || *at != length) {
                        lengths.insert(at, length);
                    }
                    index.by_value.add(filing_key(matcher.kind, matcher.value), position);
                    break;
                }
                case FilingWay::whole:
                case FilingWay::domain: {
                    // The process name is compared ignoring A-Z case; every other form as it is.
                    const std::string value = matcher.kind == AppMatcherKind::process_name_equals
                                                  ? ascii_lower(matcher.value)
                                                  : matcher.value;
                    index.by_value.add(filing_key(matcher.kind, value), position);
                    break;
                }
            }
        }
    }
    index.by_value.finish();
    return index;
}

}  // namespace norvale::policy
