#pragma once
// Which local accounts are watched: the service's child bindings as read from a policy bundle, and
// the daemon's one live set of watched uids, which the monitoring orchestrator reads and the
// watched-account reconciliation replaces.

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvale/platform/login_defs.hpp"

namespace norvale::daemon {

// The accounts the parent has chosen to watch (decimal uids), kept current by the cloud sync.
class WatchedAccountSource {
public:
    virtual ~WatchedAccountSource() = default;

    // The whole set, read at once.
    virtual std::set<std::string> current() const = 0;
};

// One instance per daemon. Every read and the replacement take the set's own lock, and readers get
// a copy, so the orchestrator never sees a half-replaced set.
class WatchedAccountSet final : public WatchedAccountSource {
public:
    // The normalised `uids` (see normalize).
    explicit WatchedAccountSet(const std::vector<std::string>& uids = {});

    std::set<std::string> current() const override;
    // The members in the order of sorted(); sorted after the lock is released.
    std::vector<std::string> sortedUids() const;
    // Replaces every member with `uids`.
    void replace(std::set<std::string> uids);

    // Every text trimmed of whitespace and line ends at both ends, the empty ones dropped; order and
    // duplicates kept. No other check: a text that is no uid stays.
    static std::vector<std::string> normalize(const std::vector<std::string>& uids);
    // Numbers before texts: the texts that read as unsigned 64-bit decimal numbers (an optional
    // leading "+") come first, in ascending numeric order, equal numbers by code point; then every
    // other text by code point. So "501" < "1000" < "abc", and "0501" < "501".
    static std::vector<std::string> sorted(const std::set<std::string>& uids);
    static bool isBefore(std::string_view a, std::string_view b);

private:
    mutable std::mutex mutex_;
    std::set<std::string> uids_;
};

// The child bindings of one policy bundle.
struct WatchedAccountBindings {
    bool isPresent = false;                // the bundle carried a list of bindings (an empty one too)
    std::vector<std::string> validUids{};  // distinct canonical uids, in WatchedAccountSet::sorted order
    std::int64_t invalidCount = 0;         // entries that are no object with a canonical "user_sid" text

    bool operator==(const WatchedAccountBindings&) const = default;

    // The largest uid a watched account may have (the largest 32-bit signed value less one).
    static constexpr std::uint32_t lastUid = 2147483646;

    // Reads the bundle's "child_bindings" value; none when the key is missing. Never fails.
    static WatchedAccountBindings parse(const nlohmann::json* childBindings,
                                        std::uint32_t firstUid = platform::firstPersonUid());

    // `text` trimmed when it is the plain decimal text (ASCII digits, no sign, no leading zero) of a
    // uid from `firstUid` (the first person account) to lastUid; else none.
    static std::optional<std::string> canonicalUid(std::string_view text,
                                                   std::uint32_t firstUid = platform::firstPersonUid());
};

}  // namespace norvale::daemon
