#pragma once
// The rules that the setup applies on both sides of the parent hand-off: which accounts may become
// the parent, the checks of a new or existing parent account with their messages, whether demoting
// accounts leaves an administrator, where the app starts, and the hand-off login agent's text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/timestamp.hpp"
#include "norvale/contracts/vantor_setup_handoff.hpp"
#include "norvale/platform/login_defs.hpp"

namespace norvale::contracts {

// A local account that may be offered as the parent.
struct MacExistingAccountCandidate {
    std::string userName{};
    std::uint32_t uid{};
    bool isAdmin{};
    bool hasBlankPassword{};

    // "1001:alice"
    std::string id() const { return std::to_string(uid) + ":" + userName; }

    bool operator==(const MacExistingAccountCandidate&) const = default;
};

// Where the app starts.
struct MacSetupStartupRoute {
    enum class Kind {
        waitingForParent,  // a hand-off is active and this user is not its parent
        resumeAsParent,    // a hand-off is active and this user is its parent and an administrator
        needAdminSignIn,   // this user is no administrator; one has to sign in first
        wizard,            // no active hand-off: the setup wizard runs
        home,              // no active hand-off, paired and set up: the dashboard opens
    };

    Kind kind = Kind::wizard;
    std::optional<VantorSetupHandoff> handoff{};  // the active hand-off, for the first two kinds only

    bool operator==(const MacSetupStartupRoute&) const = default;
};

namespace MacParentHandoffLogic {

// The name offered for a new parent account.
inline constexpr std::string_view defaultParentAccountName = "Parent";

// True when the account has no password, so it must be given one before it can be promoted.
bool needsPasswordToPromote(const MacExistingAccountCandidate& candidate);

// The person accounts (uid at least `firstPersonUid`, name not beginning with "_") other than the
// current user (by uid, and by name ignoring case), administrators first, each group in the current
// locale's case-insensitive order; equal names keep their input order.
std::vector<MacExistingAccountCandidate> filterEligibleExistingParentAccounts(
    const std::vector<MacExistingAccountCandidate>& candidates, std::uint32_t excludingUid,
    std::string_view excludingUserName, std::uint32_t firstPersonUid = platform::firstPersonUid());

// The first message that applies to a proposed new parent account (its name trimmed first), or none
// when it is acceptable. Passwords are compared as given, never trimmed.
std::optional<std::string> validateNewParentAccount(std::string_view userName, std::string_view password,
                                                    std::string_view confirmPassword,
                                                    const std::vector<std::string>& existingUserNames,
                                                    bool needsCurrentAdminPassword,
                                                    std::string_view currentAdminPassword);

// The first message that applies to an existing account picked as the parent, or none.
std::optional<std::string> validateExistingParentAccount(const std::optional<MacExistingAccountCandidate>& candidate,
                                                         std::string_view password, std::string_view confirmPassword);

// True when an administrator other than root, the underscore accounts and the `targets` (names
// compared in lower case) remains.
bool canSafelyDemote(const std::vector<std::string>& targets, const std::vector<std::string>& currentAdmins);

// Where the app starts for the current user, given the hand-off (active while `now` is before its
// expiry) and whether the machine is paired and set up.
MacSetupStartupRoute decideStartupRoute(bool isCurrentUserAdmin, std::uint32_t currentUid,
                                        std::string_view currentUserName,
                                        const std::optional<VantorSetupHandoff>& handoff, bool isPaired,
                                        bool setupCompleted, Timestamp now);

// The complete property list of the hand-off login agent, which runs `helperPath` (XML-escaped)
// with "handoff-login-check" at log-in.
std::string buildHandoffLaunchAgentPlist(std::string_view helperPath);

}  // namespace MacParentHandoffLogic

}  // namespace norvale::contracts
