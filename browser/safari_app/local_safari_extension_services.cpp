#include "safari_app/local_safari_extension_services.hpp"

#include "norvale/platform/safari_extension_settings.hpp"

namespace norvale::browser {

void LocalSafariExtensionServices::getStateOfExtension(const std::string& bundleId, StateCompletion completion) {
    auto enabled = platform::safariExtensionEnabled(home_, bundleId);
    if (enabled) {
        completion(*enabled, std::nullopt);
    } else {
        completion(std::nullopt, enabled.error());
    }
}

void LocalSafariExtensionServices::showSettingsForExtension(const std::string&, OpenCompletion completion) {
    completion(std::string(notAvailable));
}

}  // namespace norvale::browser
