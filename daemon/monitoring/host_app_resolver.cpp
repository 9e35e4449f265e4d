#include "monitoring/host_app_resolver.hpp"

#include <utility>
#include <vector>

#include "watching/app_policy_normalization.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon {
namespace {

std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> out;
    while (!path.empty()) {
        const auto slash = path.find('/');
        if (const auto part = path.substr(0, slash); !part.empty()) out.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool endsWithAppIgnoringCase(std::string_view component) {
    if (component.size() <= 4) return false;
    const std::string_view tail = component.substr(component.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'a' && (tail[2] | 0x20) == 'p' && (tail[3] | 0x20) == 'p';
}

}  // namespace

OutermostAppBundleHostResolver::OutermostAppBundleHostResolver(std::int64_t maxCachedBundles,
                                                               DeclaredExecutableLookup declaredExecutableOfBundle)
    : maxCachedBundles_(static_cast<std::size_t>(maxCachedBundles < 1 ? 1 : maxCachedBundles)),
      declaredExecutableOfBundle_(declaredExecutableOfBundle ? std::move(declaredExecutableOfBundle)
                                                             : DeclaredExecutableLookup(&declaredExecutable)) {}

std::optional<std::string> OutermostAppBundleHostResolver::hostExecutablePath(std::string_view executablePath) {
    const auto bundle = outermostAppBundle(executablePath);
    if (!bundle) return std::nullopt;
    std::string host = *bundle + "/Contents/MacOS/" + mainExecutable(*bundle);
    if (contracts::UnicodeText::equalsIgnoringCase(host, AppPolicyNormalization::standardizedPath(executablePath))) {
        return std::nullopt;
    }
    return host;
}

std::optional<std::string> OutermostAppBundleHostResolver::outermostAppBundle(std::string_view executablePath) {
    const std::string standardized = AppPolicyNormalization::standardizedPath(executablePath);
    const auto components = componentsOf(standardized);
    if (components.size() < 2) return std::nullopt;
    std::string bundle;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        bundle += '/';
        bundle += components[i];
        if (endsWithAppIgnoringCase(components[i])) return bundle;
    }
    return std::nullopt;
}

std::optional<std::string> OutermostAppBundleHostResolver::declaredExecutable(const std::string& bundlePath) {
    const auto declared = InfoPlist::textValue(InfoPlist::pathInBundle(bundlePath), "CFBundleExecutable");
    if (!declared) return std::nullopt;
    const std::string_view name = contracts::UnicodeText::trimmed(*declared);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(name);
}

std::string OutermostAppBundleHostResolver::mainExecutable(const std::string& bundlePath) {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = mainExecutableByBundle_.find(bundlePath); found != mainExecutableByBundle_.end()) {
            return found->second;
        }
    }
    std::string name;
    if (auto declared = declaredExecutableOfBundle_(bundlePath)) {
        name = std::move(*declared);
    } else {
        const std::string_view folder = std::string_view(bundlePath).substr(bundlePath.rfind('/') + 1);
        name = std::string(folder.substr(0, folder.size() - 4));  // without ".app"
    }
    std::lock_guard lock(mutex_);
    if (mainExecutableByBundle_.size() >= maxCachedBundles_) mainExecutableByBundle_.clear();
    mainExecutableByBundle_.insert_or_assign(bundlePath, name);
    return name;
}

std::size_t OutermostAppBundleHostResolver::cachedBundleCount() const {
    std::lock_guard lock(mutex_);
    return mainExecutableByBundle_.size();
}

}  // namespace norvale::daemon
