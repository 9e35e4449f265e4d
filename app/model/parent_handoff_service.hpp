#pragma once
// The parent hand-off's work below the model: the record and credentials files handed to the root
// helper, the helper runs that make the parent account an administrator, the accounts that may
// become the parent, and the app folder a hand-off names. The operations that run the helper block:
// the model calls them off the UI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/helper_error.hpp"
#include "model/privileged_helper_client.hpp"
#include "model/system_health_checker.hpp"
#include "model/user_temporary_folder.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/mac_parent_handoff_logic.hpp"
#include "norvale/contracts/timestamp.hpp"
#include "norvale/contracts/vantor_setup_handoff.hpp"
#include "norvale/platform/login_defs.hpp"

namespace norvale::app {

// Why a hand-off step failed.
struct HandoffError {
    // "cancelled" (the administrator authorization was dismissed), "helper_failed", "encode_failed",
    // or the private folder's own codes ("temporary_file_failed", "unsafe_temporary_folder",
    // "temporary_folder_unavailable").
    std::string code;
    // What the screens show: the helper's output for a failed run, else the failure's description.
    std::string message;

    bool cancelled() const { return code == "cancelled"; }
    static HandoffError from(const HelperError& error) { return {std::string(error.code()), error.description()}; }
};

namespace ParentHandoffService {

// The credentials handed to the helper in a file of mode 0600.
struct HandoffCredentialsPayload {
    std::string mode;            // "create" (a new parent account) or "promote" (an existing one)
    std::string parentUserName;
    std::string parentPassword;  // empty: no password is set on the parent account
    std::string kidUserName;     // empty for a self-promotion
    std::string kidPassword;     // the signed-in account's password; empty when not asked

    static constexpr auto describe() {
        using R = HandoffCredentialsPayload;
        using namespace contracts::coding;
        return record<R>(required("mode", &R::mode), required("parentUserName", &R::parentUserName),
                         required("parentPassword", &R::parentPassword), required("kidUserName", &R::kidUserName),
                         required("kidPassword", &R::kidPassword));
    }
};

// Compact JSON of `payload`. Text that is not valid UTF-8 is "encode_failed" rather than replaced:
// a replaced byte would set a password other than the one the user typed.
std::expected<std::string, HandoffError> encodeCredentials(const HandoffCredentialsPayload& payload);

// What a hand-off sets up.
struct HandoffRequest {
    std::string mode;  // "create" or "promote"
    std::string parentUserName;
    std::uint32_t parentUid = 0;  // 0: the account is yet to be made
    std::string parentPassword;
    std::string kidUserName;
    std::uint32_t kidUid = 0;
    std::string kidPassword;
    bool createdParentAccount = false;
    bool setParentPassword = false;
};

// What the operations use. Every member may be used off the UI thread.
struct Context {
    PrivilegedHelperClient helper;
    std::function<std::expected<UserTemporaryFolder, TemporaryFolderError>()> temporaryFolder;
    std::function<contracts::Timestamp()> now;
    // The hand-off the helper installed, when one is there and has not expired.
    std::function<std::optional<contracts::VantorSetupHandoff>()> installedHandoff;
    // Named in the record, so the parent's session can open the same app.
    std::string appBundlePath;
};

// Writes the record (valid for VantorSetupHandoffStore::defaultLeaseDuration from now, in whole
// seconds) atomically and the credentials exclusively with mode 0600 into the private folder, as
// "norvale-handoff-<UUID>.json" and "norvale-handoff-creds-<UUID>.json", and runs the helper's
// "prepare-parent-handoff" with their two paths. Both files are gone when it returns, whatever
// happened. On success: the installed hand-off when it reads back, else the record written.
std::expected<contracts::VantorSetupHandoff, HandoffError> prepareParentHandoff(const HandoffRequest& request,
                                                                                 const Context& context);

// Runs the helper's "promote-current-parent" with the credentials (mode "promote", no kid) in
// "norvale-promote-<UUID>.json", mode 0600, removed when it returns.
std::expected<void, HandoffError> promoteCurrentUserToAdmin(std::string_view userName, std::string_view newPassword,
                                                           const Context& context);

// The accounts the parent may be chosen from: people (uid from `firstPersonUid`) other than the
// signed-in account (by uid, and by name ignoring case), no name beginning with "_";
// `hasBlankPassword` is asked once per account kept. Administrators first, then by name.
std::vector<contracts::MacExistingAccountCandidate> eligibleExistingAccounts(
    const std::vector<AccountSnapshot>& accounts, std::uint32_t excludingUid, std::string_view excludingUserName,
    const std::function<bool(const std::string&)>& hasBlankPassword,
    std::uint32_t firstPersonUid = platform::firstPersonUid());

// The folder of the installed app that `executable` lies in (one named "<name>.app" that exists),
// else VantorPaths::defaultAppBundlePath.
std::string currentAppBundlePath(const std::optional<std::filesystem::path>& executable);
// The same for the running program.
std::string currentAppBundlePath();

}  // namespace ParentHandoffService

}  // namespace norvale::app
