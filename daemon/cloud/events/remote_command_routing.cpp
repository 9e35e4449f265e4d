#include "cloud/events/remote_command_routing.hpp"

#include <algorithm>
#include <utility>

#include "cloud/events/remote_command_applicator.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {

std::string normalizedCommandType(std::string_view type) {
    std::string normal(contracts::UnicodeText::trimmed(type));
    std::ranges::replace(normal, '-', '_');
    return contracts::UnicodeText::lowercased(normal);
}

RemoteCommandRoute remoteCommandRoute(std::string_view type, const RemoteCommandApplicator& applicator) {
    // Tested in this order; the override types come from the applicator so the two never disagree.
    static constexpr std::pair<std::string_view, RemoteCommandRoute> named[] = {
        {"local_wipe", RemoteCommandRoute::localWipe},
        {"wipe_local_state", RemoteCommandRoute::localWipe},
        {"deprovision", RemoteCommandRoute::localWipe},
        {"refresh_policy", RemoteCommandRoute::refreshPolicy},
        {"policy_refresh", RemoteCommandRoute::refreshPolicy},
        {"report_local_accounts", RemoteCommandRoute::reportLocalAccounts},
        {"report_local_account", RemoteCommandRoute::reportLocalAccounts},
        {"set_usage", RemoteCommandRoute::setUsage},
        {"parent_guidance", RemoteCommandRoute::parentGuidance},
    };
    const std::string normal = normalizedCommandType(type);
    for (const auto& [name, route] : named) {
        if (normal == name) return route;
    }
    if (applicator.kind(type)) return RemoteCommandRoute::policyOverride;
    return RemoteCommandRoute::unsupported;
}

}  // namespace norvale::daemon
