#pragma once
// Mapping an executable nested inside an app (a helper, an embedded app) to the main executable of
// the outermost app that contains it, its host.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "monitoring/info_plist.hpp"

namespace norvale::daemon {

class HostAppResolver {
public:
    virtual ~HostAppResolver() = default;
    // The outermost app's main executable for `executablePath`; none when the path lies in no app
    // or already is that main executable. Callable from any thread.
    virtual std::optional<std::string> hostExecutablePath(std::string_view executablePath) = 0;
};

// Finds the outermost ".app" folder of the path and names its main executable: the one its
// Info.plist declares, else the folder's name without ".app". Main executables are remembered per
// bundle, at most `maxCachedBundles` of them; a full cache is emptied before a new bundle is added.
class OutermostAppBundleHostResolver final : public HostAppResolver {
public:
    static constexpr std::size_t maxInfoPlistBytes = InfoPlist::maxBytes;
    static constexpr std::int64_t defaultMaxCachedBundles = 512;

    // The executable name a bundle declares, or none; callable from any thread.
    using DeclaredExecutableLookup = std::function<std::optional<std::string>(const std::string& bundlePath)>;

    // A capacity below 1 is taken as 1. An empty lookup reads the Info.plist (declaredExecutable).
    explicit OutermostAppBundleHostResolver(std::int64_t maxCachedBundles = defaultMaxCachedBundles,
                                            DeclaredExecutableLookup declaredExecutableOfBundle = {});

    std::optional<std::string> hostExecutablePath(std::string_view executablePath) override;

    // "/" and the standardised path's components up to the first one, the last excepted, whose
    // lower-cased form ends with ".app" and is longer than ".app"; none when there is none.
    static std::optional<std::string> outermostAppBundle(std::string_view executablePath);

    // "CFBundleExecutable" of the bundle's Info.plist, trimmed; none when it is missing, not text,
    // empty, ".", ".." or contains "/", or when the file cannot be read (see InfoPlist).
    static std::optional<std::string> declaredExecutable(const std::string& bundlePath);

    std::size_t capacity() const { return maxCachedBundles_; }
    // How many bundles the cache holds now.
    std::size_t cachedBundleCount() const;

private:
    std::string mainExecutable(const std::string& bundlePath);

    const std::size_t maxCachedBundles_;
    const DeclaredExecutableLookup declaredExecutableOfBundle_;
    mutable std::mutex mutex_;  // guards mainExecutableByBundle_ only; never held while a file is read
    std::unordered_map<std::string, std::string> mainExecutableByBundle_;
};

}  // namespace norvale::daemon
