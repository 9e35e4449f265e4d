#pragma once
// What the container app asks of Safari's extension services: the extension's state and opening
// Safari's settings page for it. Completions may arrive on any thread.

#include <functional>
#include <optional>
#include <string>

namespace norvale::browser {

class SafariExtensionServices {
public:
    // `enabled` is none when Safari holds no state for the extension; `error` then may say why.
    using StateCompletion = std::function<void(std::optional<bool> enabled, std::optional<std::string> error)>;
    // `error` is none when the page was opened.
    using OpenCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~SafariExtensionServices() = default;

    virtual void getStateOfExtension(const std::string& bundleId, StateCompletion completion) = 0;
    virtual void showSettingsForExtension(const std::string& bundleId, OpenCompletion completion) = 0;
};

}  // namespace norvale::browser
