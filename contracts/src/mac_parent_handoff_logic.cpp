#include "norvale/contracts/mac_parent_handoff_logic.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "norvale/contracts/unicode_text.hpp"
#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::contracts::MacParentHandoffLogic {

namespace {

// Names of system accounts and groups, compared with the lower-cased proposed name.
constexpr std::array<std::string_view, 9> reservedNames = {"root",  "daemon",        "nobody", "guest", "shared",
                                                           "admin", "administrator", "wheel",  "staff"};

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Every byte is an ASCII letter, digit, ".", "_" or "-": any other byte belongs to a character
// outside that set.
bool usesOnlyNameCharacters(std::string_view name) {
    return std::all_of(name.begin(), name.end(), [](char c) {
        return isAsciiLetter(c) || isAsciiDigit(c) || c == '.' || c == '_' || c == '-';
    });
}

std::string quoted(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text += '\'';
    text += name;
    text += '\'';
    return text;
}

std::string escapedForXml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool needsPasswordToPromote(const MacExistingAccountCandidate& candidate) { return candidate.hasBlankPassword; }

std::vector<MacExistingAccountCandidate> filterEligibleExistingParentAccounts(
    const std::vector<MacExistingAccountCandidate>& candidates, std::uint32_t excludingUid,
    std::string_view excludingUserName, std::uint32_t firstPersonUid) {
    std::vector<MacExistingAccountCandidate> eligible;
    for (const MacExistingAccountCandidate& candidate : candidates) {
        if (candidate.uid < firstPersonUid || candidate.uid == excludingUid) continue;
        if (UnicodeText::equalsIgnoringCase(candidate.userName, excludingUserName)) continue;
        if (candidate.userName.starts_with('_')) continue;
        eligible.push_back(candidate);
    }
    std::stable_sort(eligible.begin(), eligible.end(),
                     [](const MacExistingAccountCandidate& a, const MacExistingAccountCandidate& b) {
                         if (a.isAdmin != b.isAdmin) return a.isAdmin;
                         return UnicodeText::compareIgnoringCaseInLocale(a.userName, b.userName) < 0;
                     });
    return eligible;
}

std::optional<std::string> validateNewParentAccount(std::string_view userName, std::string_view password,
                                                    std::string_view confirmPassword,
                                                    const std::vector<std::string>& existingUserNames,
                                                    bool needsCurrentAdminPassword,
                                                    std::string_view currentAdminPassword) {
    const std::string_view name = UnicodeText::trimmed(userName);
    if (name.empty()) return "Enter a name for the parent account.";
    if (UnicodeText::characterCount(name) > 31) return "Account name must be 31 characters or fewer.";
    if (UnicodeText::containsWhiteSpace(name)) {
        return "Account name cannot contain spaces. Use letters, numbers, dots, underscores, or hyphens.";
    }
    const std::string_view first = UnicodeText::firstCharacter(name);
    if (first.size() != 1 || !isAsciiLetter(first.front())) return "Account name must start with a letter.";
    if (!usesOnlyNameCharacters(name)) {
        return "Account name can only use letters, numbers, dots, underscores, and hyphens.";
    }
    const std::string lowered = UnicodeText::lowercased(name);
    if (std::find(reservedNames.begin(), reservedNames.end(), lowered) != reservedNames.end()) {
        return quoted(name) + " is reserved by macOS. Pick another name.";
    }
    for (const std::string& existing : existingUserNames) {
        if (UnicodeText::equalsIgnoringCase(name, existing)) {
            return "An account named " + quoted(name) + " already exists on this Mac.";
        }
    }
    if (password.empty()) return "Enter a password for the parent account.";
    if (!UnicodeText::canonicallyEqual(password, confirmPassword)) return "The two passwords don't match.";
    if (needsCurrentAdminPassword && currentAdminPassword.empty()) {
        return "Enter the password for this account so macOS can give the new parent account startup unlock access.";
    }
    return std::nullopt;
}

std::optional<std::string> validateExistingParentAccount(const std::optional<MacExistingAccountCandidate>& candidate,
                                                         std::string_view password, std::string_view confirmPassword) {
    if (!candidate) return "Pick an account to use as the parent administrator.";
    if (candidate->hasBlankPassword) {
        if (password.empty()) return "Set a password for " + candidate->userName + " before making it an administrator.";
        if (!UnicodeText::canonicallyEqual(password, confirmPassword)) return "The two passwords don't match.";
    }
    return std::nullopt;
}

bool canSafelyDemote(const std::vector<std::string>& targets, const std::vector<std::string>& currentAdmins) {
    std::set<std::string> demoted;
    for (const std::string& target : targets) demoted.insert(UnicodeText::lowercased(target));
    return std::any_of(currentAdmins.begin(), currentAdmins.end(), [&](const std::string& admin) {
        const std::string name = UnicodeText::lowercased(admin);
        return !name.empty() && name != "root" && !name.starts_with('_') && !demoted.contains(name);
    });
}

MacSetupStartupRoute decideStartupRoute(bool isCurrentUserAdmin, std::uint32_t currentUid,
                                        std::string_view currentUserName,
                                        const std::optional<VantorSetupHandoff>& handoff, bool isPaired,
                                        bool setupCompleted, Timestamp now) {
    using Kind = MacSetupStartupRoute::Kind;
    if (handoff && !handoff->isExpired(now)) {
        if (!handoff->matchesParent(currentUid, currentUserName)) return {Kind::waitingForParent, handoff};
        if (isCurrentUserAdmin) return {Kind::resumeAsParent, handoff};
        return {Kind::needAdminSignIn, std::nullopt};
    }
    if (isPaired && setupCompleted) return {Kind::home, std::nullopt};
    return {isCurrentUserAdmin ? Kind::wizard : Kind::needAdminSignIn, std::nullopt};
}

std::string buildHandoffLaunchAgentPlist(std::string_view helperPath) {
    std::string plist;
    plist += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    plist += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    plist += "<plist version=\"1.0\">\n";
    plist += "<dict>\n";
    plist += "    <key>Label</key>\n";
    plist += "    <string>" + std::string(VantorPaths::handoffLaunchAgentLabel) + "</string>\n";
    plist += "    <key>AssociatedBundleIdentifiers</key>\n";
    plist += "    <array>\n";
    plist += "        <string>com.norvale.vantor.app</string>\n";
    plist += "    </array>\n";
    plist += "    <key>ProgramArguments</key>\n";
    plist += "    <array>\n";
    plist += "        <string>" + escapedForXml(helperPath) + "</string>\n";
    plist += "        <string>handoff-login-check</string>\n";
    plist += "    </array>\n";
    plist += "    <key>RunAtLoad</key>\n";
    plist += "    <true/>\n";
    plist += "    <key>KeepAlive</key>\n";
    plist += "    <false/>\n";
    plist += "    <key>LimitLoadToSessionType</key>\n";
    plist += "    <string>Aqua</string>\n";
    plist += "</dict>\n";
    plist += "</plist>";
    return plist;
}

}  // namespace norvale::contracts::MacParentHandoffLogic
