#pragma once
// The browser side of the setup guide's web-filtering step: whether Chrome and Brave have the
// filtering extension pinned through their managed policies, opening the installed policy file
// for the parent to look at, and the once-per-run report of which browsers carry it when the
// parent leaves that step.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "model/url_opener.hpp"

namespace norvale::app {

namespace BrowserLumiskProfile {

// The policy file that the installation puts under the data root.
std::string installedPath();
// The managed policy folders of the two browsers (empty when the browser has none).
std::string chromeManagedPreferences();
std::string braveManagedPreferences();

// Whether the managed policy files in `managedPolicyFolder` pin the extension (the last file in
// name order that sets the force-install list decides). A missing or unreadable folder, or no file
// with the pinned entry, is false.
bool isInstalled(const std::filesystem::path& managedPolicyFolder);

// Hands the policy file at `policyFile` (by default the installed one), as a file URL, to the
// desktop's default handler. Nothing waits for the handler, and a failure is silent.
void openForApproval(UrlOpener& opener, const std::filesystem::path& policyFile = installedPath());

// The file URL of an absolute path, every byte outside the unreserved set and "/" escaped.
std::string fileUrl(const std::filesystem::path& absolutePath);

}  // namespace BrowserLumiskProfile

// The one-shot marker of leaving the web-filtering step: the first time in a run that the guide
// moves forward from that step, or the app quits on it, the code of which browsers carry the
// pinned extension goes out; later exits send nothing.
struct LumiskScreenExit {
    bool sent = false;

    // The step's index in the setup guide (5 when the guide has no such step).
    static int step();

    // Whether each browser carries the pinned extension; asked only when a code is due.
    using BrowserCheck = std::function<std::pair<bool, bool>()>;  // chrome, brave
    // The installed browsers as the live folders show them.
    static std::pair<bool, bool> managedBrowsers();

    // The code to send when the guide moves from step `from` to step `to`, marking it sent; none
    // when it is not due.
    std::optional<std::string> onStepChange(int from, int to, const BrowserCheck& browsers = managedBrowsers);
    // The code to send when the app quits on step `current`, marking it sent; none when not due.
    std::optional<std::string> onQuit(int current, const BrowserCheck& browsers = managedBrowsers);

private:
    std::optional<std::string> take(const BrowserCheck& browsers);
};

}  // namespace norvale::app
