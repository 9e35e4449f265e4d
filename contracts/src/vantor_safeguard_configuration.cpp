#include "norvale/contracts/vantor_safeguard_configuration.hpp"

namespace norvale::contracts {

std::string_view VantorSafeguardConfiguration::webMonitoringLevel(std::string_view uid) const {
    const std::string key(uid);
    if (childWebMonitoring) {
        if (const auto it = childWebMonitoring->find(key); it != childWebMonitoring->end()) {
            return it->second == WebMonitoringLevel::off ? WebMonitoringLevel::off : WebMonitoringLevel::sites;
        }
    }
    if (serverWebMonitoring) {
        if (const auto it = serverWebMonitoring->find(key); it != serverWebMonitoring->end() &&
                                                             it->second == WebMonitoringLevel::off) {
            return WebMonitoringLevel::off;
        }
    }
    return WebMonitoringLevel::sites;
}

}  // namespace norvale::contracts
