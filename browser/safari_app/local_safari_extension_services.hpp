#pragma once
// The extension services on this system, where Safari does not run: the state is what the user's
// own extension settings file says, and Safari's settings cannot be opened.

#include <filesystem>

#include "safari_app/safari_extension_services.hpp"

namespace norvale::browser {

class LocalSafariExtensionServices final : public SafariExtensionServices {
public:
    static constexpr const char* notAvailable = "Safari is not available on this system";

    // `home` is the user's home folder.
    explicit LocalSafariExtensionServices(std::filesystem::path home) : home_(std::move(home)) {}

    // Answers at once, on the calling thread.
    void getStateOfExtension(const std::string& bundleId, StateCompletion completion) override;
    void showSettingsForExtension(const std::string& bundleId, OpenCompletion completion) override;

private:
    std::filesystem::path home_;
};

}  // namespace norvale::browser
