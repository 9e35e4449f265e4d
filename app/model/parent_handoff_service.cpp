#include "model/parent_handoff_service.hpp"

#include <string.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "model/lossy_utf8.hpp"
#include "model/setup_beacon.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/unicode_text.hpp"
#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::app::ParentHandoffService {
namespace {

// The helper reads the credentials as plain JSON; their key order carries no meaning.
constexpr contracts::coding::Style credentialsStyle{.keys = contracts::coding::KeyForm::fieldName,
                                                    .layout = contracts::coding::TextLayout::compact};

bool isValidUtf8(std::string_view text) { return decodedUtf8(text) == text; }

// Passwords do not outlive their use in this process's memory longer than needed.
void wipe(std::string& secret) {
    ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

// A file handed to one helper run, removed early on request (the order of removal is ours to pick).
using InputFile = std::optional<HelperInputFile>;

HandoffError folderFailure(const TemporaryFolderError& error) { return {error.code, error.message}; }

}  // namespace

std::expected<std::string, HandoffError> encodeCredentials(const HandoffCredentialsPayload& payload) {
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"mode", &payload.mode},
        {"parentUserName", &payload.parentUserName},
        {"parentPassword", &payload.parentPassword},
        {"kidUserName", &payload.kidUserName},
        {"kidPassword", &payload.kidPassword},
    };
    for (const auto& [key, text] : texts) {
        if (!isValidUtf8(*text)) {
            return std::unexpected(
                HandoffError{"encode_failed", "The credentials could not be written: " + std::string(key) + " is not valid UTF-8."});
        }
    }
    auto encoded = contracts::coding::Encoder(credentialsStyle).encode(payload);
    if (!encoded) return std::unexpected(HandoffError{"encode_failed", encoded.error().message});
    return std::move(*encoded);
}

std::expected<contracts::VantorSetupHandoff, HandoffError> prepareParentHandoff(const HandoffRequest& request,
                                                                                 const Context& context) {
    // The record is written in whole seconds; the one kept in memory says the same.
    const contracts::Timestamp now = std::chrono::floor<std::chrono::seconds>(context.now());
    const auto handoff = contracts::VantorSetupHandoff::make(
        request.parentUserName, request.parentUid, request.kidUserName, request.kidUid, request.createdParentAccount,
        request.setParentPassword, context.appBundlePath, now, now + contracts::VantorSetupHandoffStore::defaultLeaseDuration);

    const auto folder = context.temporaryFolder();
    if (!folder) return std::unexpected(folderFailure(folder.error()));
    const std::string uuid = UserTemporaryFolder::newFileUuid();

    auto recordText = contracts::HandoffCoding::makeEncoder().encode(handoff);
    if (!recordText) return std::unexpected(HandoffError{"encode_failed", recordText.error().message});
    recordText->push_back('\n');
    InputFile record;
    if (auto written = folder->writeInputFileAtomically("handoff", uuid, *recordText)) {
        record.emplace(std::move(*written));
    } else {
        return std::unexpected(folderFailure(written.error()));
    }

    auto credentialsText = encodeCredentials({request.mode, request.parentUserName, request.parentPassword,
                                              request.kidUserName, request.kidPassword});
    if (!credentialsText) return std::unexpected(std::move(credentialsText.error()));
    InputFile credentials;
    auto created = folder->createInputFileWithUuid("handoff-creds", uuid, *credentialsText, 0600);
    wipe(*credentialsText);
    if (!created) return std::unexpected(folderFailure(created.error()));
    credentials.emplace(std::move(*created));

    const auto ran = context.helper.run({"prepare-parent-handoff", record->path().string(), credentials->path().string()});
    record.reset();
    credentials.reset();
    if (!ran) return std::unexpected(HandoffError::from(ran.error()));
    if (auto installed = context.installedHandoff()) return std::move(*installed);
    return handoff;
}

std::expected<void, HandoffError> promoteCurrentUserToAdmin(std::string_view userName, std::string_view newPassword,
                                                           const Context& context) {
    const auto folder = context.temporaryFolder();
    if (!folder) return std::unexpected(folderFailure(folder.error()));
    auto credentialsText =
        encodeCredentials({"promote", std::string(userName), std::string(newPassword), std::string(), std::string()});
    if (!credentialsText) return std::unexpected(std::move(credentialsText.error()));
    auto created = folder->createInputFile("promote", *credentialsText, 0600);
    wipe(*credentialsText);
    if (!created) return std::unexpected(folderFailure(created.error()));
    const auto ran = context.helper.run({"promote-current-parent", created->path().string()});
    if (!ran) return std::unexpected(HandoffError::from(ran.error()));
    return {};
}

std::vector<contracts::MacExistingAccountCandidate> eligibleExistingAccounts(
    const std::vector<AccountSnapshot>& accounts, std::uint32_t excludingUid, std::string_view excludingUserName,
    const std::function<bool(const std::string&)>& hasBlankPassword, std::uint32_t firstPersonUid) {
    std::vector<contracts::MacExistingAccountCandidate> candidates;
    for (const auto& account : accounts) {
        if (account.uid < firstPersonUid || account.uid == excludingUid) continue;
        if (contracts::UnicodeText::equalsIgnoringCase(account.name, excludingUserName)) continue;
        if (account.name.starts_with('_')) continue;
        candidates.push_back({account.name, account.uid, account.isAdmin, hasBlankPassword(account.name)});
    }
    return contracts::MacParentHandoffLogic::filterEligibleExistingParentAccounts(candidates, excludingUid,
                                                                                  excludingUserName, firstPersonUid);
}

std::string currentAppBundlePath(const std::optional<std::filesystem::path>& executable) {
    if (executable) {
        const auto folder = executable->parent_path();
        std::error_code error;
        // extension() of a bare ".app" is empty, so such a folder does not count as an app.
        if (folder.filename().extension() == ".app" && std::filesystem::is_directory(folder, error)) return folder.string();
    }
    return std::string(contracts::VantorPaths::defaultAppBundlePath);
}

std::string currentAppBundlePath() { return currentAppBundlePath(SetupBeacon::runningExecutable()); }

}  // namespace norvale::app::ParentHandoffService
