#pragma once
// Finding the bundle identifier of the app a process belongs to: the identifier declared by the
// innermost ".app" folder around its executable.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace norvale::daemon {

class BundleIdentifierResolver {
public:
    virtual ~BundleIdentifierResolver() = default;
    // The bundle identifier of process `processId` running `executablePath`, or none. Callable from
    // any thread.
    virtual std::optional<std::string> bundleIdentifier(std::int64_t processId,
                                                        const std::optional<std::string>& executablePath) = 0;
};

// Answers from the "CFBundleIdentifier" of the enclosing bundle's Info.plist and remembers each
// answer, "none" included, by executable path. The cache holds at most `maxCachedPaths` paths and is
// emptied when a new one must be added to a full cache: a child can run files at any number of
// paths, so an unbounded cache would grow without end.
class InfoPlistBundleIdentifierResolver final : public BundleIdentifierResolver {
public:
    // A registry of running applications asked first, by process id; an answer from it is not
    // cached. This system has none by default.
    using RunningApplicationLookup = std::function<std::optional<std::string>(std::int64_t processId)>;
    // The bundle identifier of the app bundle at a path; callable from any thread.
    using BundleLookup = std::function<std::optional<std::string>(const std::string& bundlePath)>;

    static constexpr std::size_t defaultMaxCachedPaths = 512;

    // An empty `bundleIdentifierForAppBundle` reads the bundle's Info.plist (infoPlistIdentifier).
    // A capacity of 0 is taken as 1.
    explicit InfoPlistBundleIdentifierResolver(RunningApplicationLookup runningApplication = {},
                                               BundleLookup bundleIdentifierForAppBundle = {},
                                               std::size_t maxCachedPaths = defaultMaxCachedPaths);

    std::optional<std::string> bundleIdentifier(std::int64_t processId,
                                                const std::optional<std::string>& executablePath) override;

    // The innermost folder around the standardised path whose last extension is exactly "app"
    // (case-sensitive), the path itself included; none when there is no such folder.
    // ".../Example.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper" -> ".../Helper.app".
    static std::optional<std::string> enclosingAppBundle(std::string_view executablePath);

    // The non-empty "CFBundleIdentifier" text of "<bundle>/Contents/Info.plist", or none.
    static std::optional<std::string> infoPlistIdentifier(const std::string& bundlePath);

    // How many paths the cache holds now.
    std::size_t cachedPathCount() const;

private:
    const RunningApplicationLookup runningApplication_;
    const BundleLookup bundleIdentifierForAppBundle_;
    const std::size_t maxCachedPaths_;
    mutable std::mutex mutex_;  // guards cache_ only; never held while the file system is read
    std::unordered_map<std::string, std::optional<std::string>> cache_;
};

}  // namespace norvale::daemon
