#include "shell/xdg_workspace.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "norvale/contracts/url.hpp"

namespace norvale::app {

namespace {

// xdg-open returns as soon as the handler has started; one that has not returned by then is taken
// as a failure, and the settings program is offered instead.
constexpr std::chrono::milliseconds openLimit{5'000};
// `setsid --fork` returns as soon as it has forked.
constexpr std::chrono::milliseconds detachLimit{10'000};

// Only a link with a scheme reaches xdg-open, so nothing given here can pass as one of its options.
bool isAbsoluteUrl(const std::string& url) {
    const auto parsed = contracts::Url::parse(url);
    return parsed && !parsed->scheme.empty();
}

}  // namespace

std::string XdgWorkspacePrograms::defaultSearchPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? std::string(path) : std::string("/usr/local/bin:/usr/bin:/bin");
}

XdgWorkspace::XdgWorkspace(platform::ProgramRunner& runner, BackgroundRunner& background, Programs programs)
    : runner_(runner), background_(background), programs_(std::move(programs)) {}

std::optional<std::filesystem::path> XdgWorkspace::findOnPath(std::string_view name, std::string_view searchPath) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::size_t at = 0;
    while (at <= searchPath.size()) {
        std::size_t end = searchPath.find(':', at);
        if (end == std::string_view::npos) end = searchPath.size();
        const std::string_view folder = searchPath.substr(at, end - at);
        // An empty entry would mean the working folder, which is no place to take programs from.
        if (!folder.empty() && folder.front() == '/') {
            const auto candidate = std::filesystem::path(folder) / name;
            std::error_code error;
            if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        at = end + 1;
    }
    return std::nullopt;
}

void XdgWorkspace::openUrl(const std::string& url, Opened opened) {
    const auto xdgOpen = findOnPath("xdg-open", programs_.searchPath);
    if (!isAbsoluteUrl(url) || !xdgOpen) {
        if (opened) opened(false);
        return;
    }
    background_.runFor(
        [&runner = runner_, setsid = programs_.setsid, xdgOpen = *xdgOpen, url] {
            const auto end = runner.run(setsid, {"--wait", xdgOpen.string(), url}, openLimit);
            return end.has_value() && end->succeeded();
        },
        [opened = std::move(opened)](bool wasOpened) {
            if (opened) opened(wasOpened);
        });
}

void XdgWorkspace::openSettingsApplication() {
    for (const std::string_view name : settingsPrograms) {
        if (const auto program = findOnPath(name, programs_.searchPath)) {
            background_.run([&runner = runner_, setsid = programs_.setsid,
                             program = *program] { (void)runner.run(setsid, {"--fork", program.string()}, detachLimit); },
                            [] {});
            return;
        }
    }
}

void XdgWorkspace::revealFile(const std::filesystem::path& item) {
    background_.run(
        [&runner = runner_, programs = programs_.fileManager, item] {
            // The runner outlives every run; the reveal only borrows it.
            DesktopFileManagerReveal reveal(std::shared_ptr<platform::ProgramRunner>(std::shared_ptr<void>(), &runner),
                                            programs);
            reveal.showItem(item);
        },
        [] {});
}

}  // namespace norvale::app
