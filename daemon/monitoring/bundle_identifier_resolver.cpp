#include "monitoring/bundle_identifier_resolver.hpp"

#include <algorithm>
#include <utility>

#include "watching/app_policy_normalization.hpp"
#include "monitoring/info_plist.hpp"

namespace norvale::daemon {

InfoPlistBundleIdentifierResolver::InfoPlistBundleIdentifierResolver(RunningApplicationLookup runningApplication,
                                                                     BundleLookup bundleIdentifierForAppBundle,
                                                                     std::size_t maxCachedPaths)
    : runningApplication_(std::move(runningApplication)),
      bundleIdentifierForAppBundle_(bundleIdentifierForAppBundle ? std::move(bundleIdentifierForAppBundle)
                                                                 : BundleLookup(&infoPlistIdentifier)),
      maxCachedPaths_(std::max<std::size_t>(maxCachedPaths, 1)) {}

std::optional<std::string> InfoPlistBundleIdentifierResolver::bundleIdentifier(
    std::int64_t processId, const std::optional<std::string>& executablePath) {
    if (runningApplication_) {
        if (auto identifier = runningApplication_(processId); identifier && !identifier->empty()) return identifier;
    }
    if (!executablePath || executablePath->empty()) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        if (const auto found = cache_.find(*executablePath); found != cache_.end()) return found->second;
    }

    std::optional<std::string> answer;
    if (const auto bundle = enclosingAppBundle(*executablePath)) answer = bundleIdentifierForAppBundle_(*bundle);

    std::lock_guard lock(mutex_);
    if (cache_.size() >= maxCachedPaths_ && !cache_.contains(*executablePath)) cache_.clear();
    cache_.insert_or_assign(*executablePath, answer);
    return answer;
}

std::optional<std::string> InfoPlistBundleIdentifierResolver::enclosingAppBundle(std::string_view executablePath) {
    std::string candidate = AppPolicyNormalization::standardizedPath(executablePath);
    for (;;) {
        const auto slash = candidate.rfind('/');
        // The root, or a single relative component, has nothing around it.
        if (candidate.empty() || candidate == "/" || slash == std::string::npos) return std::nullopt;
        const std::string_view last = std::string_view(candidate).substr(slash + 1);
        const auto dot = last.rfind('.');
        if (dot != std::string_view::npos && dot > 0 && last.substr(dot + 1) == "app") return candidate;
        candidate.resize(slash == 0 ? 1 : slash);
    }
}

std::optional<std::string> InfoPlistBundleIdentifierResolver::infoPlistIdentifier(const std::string& bundlePath) {
    auto identifier = InfoPlist::textValue(InfoPlist::pathInBundle(bundlePath), "CFBundleIdentifier");
    if (identifier && identifier->empty()) return std::nullopt;
    return identifier;
}

std::size_t InfoPlistBundleIdentifierResolver::cachedPathCount() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

}  // namespace norvale::daemon
