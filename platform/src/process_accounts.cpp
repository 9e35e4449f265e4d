#include "norvale/platform/process_accounts.hpp"

#include <pwd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "norvale/platform/login_defs.hpp"
#include "norvale/platform/whole_file.hpp"
#include "decimal_number.hpp"

namespace norvale::platform {

namespace {

// A subordinate id file of a machine with thousands of accounts stays far below this.
constexpr std::size_t maxSubordinateFileBytes = 4 * 1024 * 1024;
// The kernel nests user namespaces 32 deep at most.
constexpr int maxNamespaceDepth = 32;

bool sameWrite(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::optional<std::uint32_t> uidOfAccountName(const std::string& name) {
    std::array<char, 16 * 1024> buffer;
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

ProcessAccounts::ProcessAccounts(std::filesystem::path procRoot)
    : ProcessAccounts(Settings{.firstPersonUid = firstPersonUid(), .lastPersonUid = lastPersonUid()},
                      std::make_unique<ProcUserNamespaces>(std::move(procRoot)), uidOfAccountName) {}

ProcessAccounts::ProcessAccounts(Settings settings, std::unique_ptr<const UserNamespaces> namespaces,
                                 UidOfName uidOfName, std::shared_ptr<const UptimeClock> clock, Logger logger)
    : settings_(std::move(settings)),
      namespaces_(std::move(namespaces)),
      uidOfName_(std::move(uidOfName)),
      clock_(clock ? std::move(clock) : std::make_shared<const SystemUptimeClock>()),
      logger_(std::move(logger)) {}

Logger ProcessAccounts::defaultLogger() { return Logger("com.norvale.vantor.mr", "process-inspector"); }

std::uint32_t ProcessAccounts::accountOf(std::int32_t pid, std::uint32_t effectiveUid) const {
    if (isPerson(effectiveUid)) return effectiveUid;
    // The ranges kept hold no id up to the last person uid but their owner's own, a person's.
    if (effectiveUid > settings_.lastPersonUid) {
        if (const auto owner = subordinateOwner(effectiveUid)) return *owner;
    }
    if (const auto maker = namespaceMaker(pid); maker && isPerson(*maker)) return *maker;
    return effectiveUid;
}

std::shared_ptr<const std::vector<SubordinateRange>> ProcessAccounts::currentRanges() const {
    const std::lock_guard lock(mutex_);
    // Every exec of the machine may ask: the file's state is looked at once a second at most.
    const double now = clock_->uptimeSeconds();
    if (ranges_ && now >= rangesLookedAt_ && now - rangesLookedAt_ < fileStateSeconds) return ranges_;
    rangesLookedAt_ = now;
    // Read again when the file is another (the account tools replace it whole) or has been written.
    struct stat state {};
    if (::stat(settings_.subordinateUids.c_str(), &state) != 0) state = {};
    if (ranges_ && sameWrite(state, rangesFile_)) return ranges_;
    rangesFile_ = state;
    std::vector<SubordinateRange> ranges;
    if (state.st_ino != 0) {
        if (const auto text = readWholeFile(settings_.subordinateUids, maxSubordinateFileBytes, LinkPolicy::follow)) {
            for (SubordinateRange& range : parseSubordinateIds(*text)) {
                const auto why = whyIgnored(range);
                if (!why) {
                    ranges.push_back(std::move(range));
                    continue;
                }
                std::string line = range.owner + ":" + std::to_string(range.first) + ":" + std::to_string(range.count);
                if (ignoredNamed_.insert(line).second) {
                    logger_.notice("subordinate ids \"" + line + "\" of " + settings_.subordinateUids.string() +
                                   " are ignored: " + *why);
                }
            }
        }
    }
    ranges_ = std::make_shared<const std::vector<SubordinateRange>>(std::move(ranges));
    return ranges_;
}

std::optional<std::uint32_t> ProcessAccounts::ownerUid(const SubordinateRange& range) const {
    // By name first, as the tools look it up; a number that names no account is a uid.
    auto owner = uidOfName_(range.owner);
    if (!owner) owner = parseNumber<std::uint32_t>(range.owner);
    return owner;
}

std::optional<std::string> ProcessAccounts::whyIgnored(const SubordinateRange& range) const {
    if (range.first == 0) return "uid 0 is nobody's subordinate";
    if (range.first < settings_.firstPersonUid) {
        return "it reaches below the first person uid " + std::to_string(settings_.firstPersonUid);
    }
    // Person uids in it, if any: from its first id to the last person uid or its own last id.
    if (range.first > settings_.lastPersonUid) return std::nullopt;
    const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{range.first} + range.count - 1, settings_.lastPersonUid);
    const auto owner = ownerUid(range);
    if (owner && range.first == *owner && last == *owner) return std::nullopt;  // its owner's own uid alone
    return "it reaches into the person uids of other accounts (" + std::to_string(range.first) + " to " +
           std::to_string(last) + ")";
}

std::optional<std::uint32_t> ProcessAccounts::subordinateOwner(std::uint32_t uid) const {
    const auto ranges = currentRanges();
    for (const SubordinateRange& range : *ranges) {
        if (!range.holds(uid)) continue;
        if (const auto owner = ownerUid(range); owner && isPerson(*owner)) return owner;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> ProcessAccounts::namespaceMaker(std::int32_t pid) const {
    const auto ours = namespaces_->ours();
    if (!ours) return std::nullopt;
    auto current = namespaces_->ofProcess(pid);
    if (!current || current->identity == *ours) return std::nullopt;
    for (int depth = 0; depth < maxNamespaceDepth; ++depth) {
        auto parent = namespaces_->parentOf(*current);
        if (!parent) return std::nullopt;  // not below ours
        if (parent->identity == *ours) return namespaces_->ownerOf(*current);
        current = std::move(parent);
    }
    return std::nullopt;
}

}  // namespace norvale::platform
