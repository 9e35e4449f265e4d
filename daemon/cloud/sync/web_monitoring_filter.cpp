#include "cloud/sync/web_monitoring_filter.hpp"

#include <algorithm>
#include <set>

#include "cloud/connection/loose_json_reading.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

namespace unicode = contracts::UnicodeText;
using Json = contracts::coding::Json;

constexpr std::string_view webDomainPrefix = "web:domain:";

// The first "child_policies" entry of the subject; none when no entry is the subject's.
const Json* policyEntryOf(const Json& bundle, std::string_view subject) {
    const Json* entries = LooseJson::array(bundle, "child_policies");
    if (entries == nullptr) return nullptr;
    for (const auto& entry : *entries) {
        const std::string* sid = LooseJson::text(entry, "user_sid");
        if (sid != nullptr && unicode::equalsIgnoringCase(unicode::trimmed(*sid), subject)) return &entry;
    }
    return nullptr;
}

// The domain rules of the entry's policies, policies and their matchers in order.
std::vector<std::pair<std::string, bool>> domainRulesOf(const Json& entry) {
    std::vector<std::pair<std::string, bool>> rules;
    const Json* policies = LooseJson::array(entry, "policies");
    if (policies == nullptr) return rules;
    for (const auto& policy : *policies) {
        const Json* matchers = LooseJson::array(policy, "matchers");
        if (matchers == nullptr) continue;
        for (const auto& matcher : *matchers) {
            const std::string* type = LooseJson::text(matcher, "type");
            const std::string* value = LooseJson::text(matcher, "value");
            if (type == nullptr || value == nullptr) continue;
            if (*type == "domain_equals") rules.emplace_back(*value, false);
            else if (*type == "domain_suffix") rules.emplace_back(*value, true);
        }
    }
    return rules;
}

}  // namespace

std::optional<WebMonitoringFilter> WebMonitoringFilter::forSubject(std::string_view subjectPlatformId,
                                                                   std::optional<std::string_view> bundle) {
    if (!bundle) return std::nullopt;
    const auto document = contracts::coding::parseJson(*bundle);
    if (!document || !document->is_object()) return std::nullopt;
    const Json* entry = policyEntryOf(*document, unicode::trimmed(subjectPlatformId));
    if (entry == nullptr) return std::nullopt;
    const std::string* level = LooseJson::text(*entry, "web_monitoring");
    if (level == nullptr || unicode::lowercased(unicode::trimmed(*level)) != "off") return std::nullopt;
    // With no rule at all every web host is held back.
    return WebMonitoringFilter(domainRulesOf(*entry));
}

WebMonitoringFilter::WebMonitoringFilter(const std::vector<std::pair<std::string, bool>>& rules) {
    rules_.reserve(rules.size());
    for (const auto& [value, includeSubdomains] : rules) {
        rules_.push_back({unicode::lowercased(unicode::trimmed(value)), includeSubdomains});
    }
}

bool WebMonitoringFilter::allowsHost(std::string_view host) const {
    const std::string normalised = unicode::lowercased(unicode::trimmed(host));
    return std::ranges::any_of(rules_, [&](const Rule& rule) {
        if (normalised == rule.value) return true;
        // A dot must come right before the domain, so "badexample.com" is not under "example.com".
        return rule.includeSubdomains && normalised.size() > rule.value.size() &&
               normalised.ends_with(rule.value) && normalised[normalised.size() - rule.value.size() - 1] == '.';
    });
}

std::optional<std::string_view> WebMonitoringFilter::host(std::string_view trackingKey) {
    const std::string_view key = unicode::trimmed(trackingKey);
    if (!key.starts_with(webDomainPrefix)) return std::nullopt;
    return key.substr(webDomainPrefix.size());
}

std::vector<std::string> WebMonitoringFilter::filter(RemoteUsageSnapshotRequest& report) const {
    std::set<std::string> withheld;
    // True (and the host noted) when `trackingKey` names a web host that is not allowed.
    const auto holdsBack = [&](std::string_view trackingKey) {
        const auto found = host(trackingKey);
        if (!found || allowsHost(*found)) return false;
        withheld.insert(unicode::lowercased(*found));
        return true;
    };
    const auto removeFrom = [&](auto& entries) {
        std::erase_if(entries, [&](const auto& entry) { return holdsBack(entry.trackingKey); });
    };

    auto& status = report.status;
    removeFrom(report.targets);
    if (status.activeForegroundProcess && status.activeForegroundProcess->trackingKey &&
        holdsBack(*status.activeForegroundProcess->trackingKey)) {
        status.activeForegroundProcess.reset();
    }
    removeFrom(status.activeTargets);
    removeFrom(status.warnings);
    removeFrom(status.blockedTargets);
    removeFrom(status.remainingTimeSnapshot.targets);
    return {withheld.begin(), withheld.end()};
}

WebMonitoringFilter::FilteredObservations WebMonitoringFilter::filter(
    std::vector<PendingWebVisitObservation> observations) const {
    std::set<std::string> withheld;
    std::erase_if(observations, [&](const PendingWebVisitObservation& observation) {
        if (allowsHost(observation.host)) return false;
        withheld.insert(unicode::lowercased(observation.host));
        return true;
    });
    return {std::move(observations), {withheld.begin(), withheld.end()}};
}

}  // namespace norvale::daemon
