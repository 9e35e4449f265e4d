#include "model/parent_handoff_service.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "fake_helper_programs.hpp"
#include "norvale/contracts/vantor_paths.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace parent_handoff_service_cases {

using namespace std::chrono_literals;
using contracts::MacExistingAccountCandidate;
using contracts::VantorSetupHandoff;
using platform::testing::TemporaryFolder;
using Words = std::vector<std::string>;

// 2026-06-01 10:00:00.750 UTC: the written dates drop the fraction.
const contracts::Timestamp preparedAt = contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 6 / 1}} + 10h + 750ms;

ParentHandoffService::HandoffRequest newParentRequest() {
    return {.mode = "create",
            .parentUserName = "dad",
            .parentUid = 0,
            .parentPassword = "s3cret \"quoted\"",
            .kidUserName = "kid",
            .kidUid = 1001,
            .kidPassword = "kid pass",
            .createdParentAccount = true,
            .setParentPassword = true};
}

// A private folder's base, the fake helper programs and what the helper "installs".
struct HandoffFiles {
    TemporaryFolder base;
    testing::FakeHelperPrograms helper;
    std::optional<VantorSetupHandoff> installed;

    ParentHandoffService::Context context() {
        return {.helper = PrivilegedHelperClient(helper.programs()),
                .temporaryFolder = [this] { return UserTemporaryFolder::open(base.path()); },
                .now = [] { return preparedAt; },
                .installedHandoff = [this] { return installed; },
                .appBundlePath = "/opt/Norvale Vantor.app"};
    }

    std::filesystem::path privateFolder() const {
        return UserTemporaryFolder::madeUnder(base.path()).value_or(base / "no-private-folder-yet");
    }

    // What is left in the private folder.
    std::vector<std::string> leftOver() const {
        if (!std::filesystem::exists(privateFolder())) return {};
        return TemporaryFolder::names(privateFolder());
    }
};

class ParentHandoffServiceFiles : public ::testing::Test, public HandoffFiles {};

TEST_F(ParentHandoffServiceFiles, TheHelperIsHandedTheRecordAndTheCredentialsWhichAreGoneAfterwards) {
    const auto prepared = ParentHandoffService::prepareParentHandoff(newParentRequest(), context());
    ASSERT_TRUE(prepared.has_value()) << prepared.error().message;

    const auto calls = helper.calls("helper");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 3u);
    EXPECT_EQ(calls[0][0], "prepare-parent-handoff");
    const std::filesystem::path recordPath = calls[0][1];
    const std::filesystem::path credentialsPath = calls[0][2];
    EXPECT_EQ(recordPath.parent_path(), privateFolder());
    EXPECT_EQ(credentialsPath.parent_path(), privateFolder());
    std::smatch record;
    const std::string recordName = recordPath.filename().string();
    ASSERT_TRUE(std::regex_match(recordName, record, std::regex("norvale-handoff-([0-9A-F-]{36})\\.json")));
    EXPECT_EQ(credentialsPath.filename().string(), "norvale-handoff-creds-" + record[1].str() + ".json");

    const auto recordFile = helper.handedFile(1, 2);
    ASSERT_TRUE(recordFile.has_value());
    EXPECT_EQ(recordFile->contents, R"({
  "appBundlePath": "/opt/Norvale Vantor.app",
  "createdAtUtc": "2026-06-01T10:00:00Z",
  "createdParentAccount": true,
  "expiresAtUtc": "2026-06-01T11:00:00Z",
  "kidUid": 1001,
  "kidUserName": "kid",
  "parentUid": 0,
  "parentUserName": "dad",
  "setParentPassword": true
}
)");

    const auto credentialsFile = helper.handedFile(1, 3);
    ASSERT_TRUE(credentialsFile.has_value());
    EXPECT_EQ(credentialsFile->mode, "600");
    EXPECT_EQ(credentialsFile->contents.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(nlohmann::json::parse(credentialsFile->contents), (nlohmann::json{{"mode", "create"},
                                                                                {"parentUserName", "dad"},
                                                                                {"parentPassword", "s3cret \"quoted\""},
                                                                                {"kidUserName", "kid"},
                                                                                {"kidPassword", "kid pass"}}));
    EXPECT_TRUE(leftOver().empty());

    // Nothing installed reads back: the record written is the one in force, to the second.
    const auto expected = VantorSetupHandoff::make("dad", 0, "kid", 1001, true, true, "/opt/Norvale Vantor.app",
                                                   std::chrono::floor<std::chrono::seconds>(preparedAt));
    EXPECT_EQ(*prepared, expected);
}

TEST_F(ParentHandoffServiceFiles, EveryOutcomeRemovesBothFilesAndPassesItsError) {
    const auto installedRecord =
        VantorSetupHandoff::make("dad", 1002, "kid", 1001, true, true, "/Applications/Norvale Vantor.app", preparedAt);
    struct Case {
        const char* name;
        std::function<void(HandoffFiles&)> arrange;
        std::optional<ParentHandoffService::HandoffRequest> request;  // none: newParentRequest()
        const char* code;  // nullptr: success with the installed record
        const char* message;
        std::size_t helperRuns;  // a dismissed authorization never starts the script
    };
    auto badPassword = newParentRequest();
    badPassword.kidPassword = "caf\xC3";
    const Case cases[] = {
        {"installed record reads back", [&](auto& t) { t.installed = installedRecord; }, {}, nullptr, "", 1},
        {"helper fails", [](auto& t) { t.helper.helperWrites("groupadd: no such group\n", 4); }, {}, "helper_failed",
         "groupadd: no such group\n", 1},
        {"authorization dismissed", [](auto& t) {
             t.helper.probeAnswers(1);
             t.helper.pkexecAnswers(126);
         }, {}, "cancelled", "Administrator authorization was cancelled.", 0},
        {"credentials cannot be encoded", [](auto&) {}, badPassword, "encode_failed",
         "The credentials could not be written: kidPassword is not valid UTF-8.", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HandoffFiles own;
        c.arrange(own);
        const auto prepared = ParentHandoffService::prepareParentHandoff(c.request.value_or(newParentRequest()), own.context());
        EXPECT_EQ(own.helper.calls("helper").size(), c.helperRuns);
        EXPECT_TRUE(own.leftOver().empty()) << ::testing::PrintToString(own.leftOver());
        if (c.code == nullptr) {
            ASSERT_TRUE(prepared.has_value());
            EXPECT_EQ(*prepared, installedRecord);
            continue;
        }
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().code, c.code);
        EXPECT_EQ(prepared.error().message, c.message);
        EXPECT_EQ(prepared.error().cancelled(), std::string_view(c.code) == "cancelled");
    }
}

TEST_F(ParentHandoffServiceFiles, AnUnusablePrivateFolderRunsNoHelper) {
    // A temporary folder where none can be made.
    auto context = this->context();
    context.temporaryFolder = [this] { return UserTemporaryFolder::open(base / "gone"); };
    const auto prepared = ParentHandoffService::prepareParentHandoff(newParentRequest(), context);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().code, "temporary_folder_unavailable");
    const auto promoted = ParentHandoffService::promoteCurrentUserToAdmin("kid", "", context);
    ASSERT_FALSE(promoted.has_value());
    EXPECT_EQ(promoted.error().code, "temporary_folder_unavailable");
    EXPECT_TRUE(helper.calls("helper").empty());
}

TEST_F(ParentHandoffServiceFiles, PromotionHandsOverOnlyTheAccountAndItsNewPassword) {
    ASSERT_TRUE(ParentHandoffService::promoteCurrentUserToAdmin("kid", "new pass", context()).has_value());
    const auto calls = helper.calls("helper");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 2u);
    EXPECT_EQ(calls[0][0], "promote-current-parent");
    const std::filesystem::path path = calls[0][1];
    EXPECT_EQ(path.parent_path(), privateFolder());
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("norvale-promote-[0-9A-F-]{36}\\.json")));
    const auto handed = helper.handedFile(1, 2);
    ASSERT_TRUE(handed.has_value());
    EXPECT_EQ(handed->mode, "600");
    EXPECT_EQ(nlohmann::json::parse(handed->contents), (nlohmann::json{{"mode", "promote"},
                                                                       {"parentUserName", "kid"},
                                                                       {"parentPassword", "new pass"},
                                                                       {"kidUserName", ""},
                                                                       {"kidPassword", ""}}));
    EXPECT_TRUE(leftOver().empty());

    helper.helperWrites("dseditgroup failed\n", 1);
    const auto failed = ParentHandoffService::promoteCurrentUserToAdmin("kid", "", context());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "helper_failed");
    EXPECT_EQ(failed.error().message, "dseditgroup failed\n");
    EXPECT_TRUE(leftOver().empty());
}

TEST(ParentHandoffCredentials, AreCompactAndRefuseTextThatIsNotUtf8) {
    const auto text = ParentHandoffService::encodeCredentials({"promote", "kid", "p\xC3\xA5ss", "", ""});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->find_first_of("\n "), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(*text).at("parentPassword"), "p\xC3\xA5ss");

    const ParentHandoffService::HandoffCredentialsPayload broken[] = {
        {"promote", "k\xFFid", "", "", ""},
        {"promote", "kid", "pass\x80", "", ""},
        {"create", "dad", "pass", "kid\xC0\xAF", "x"},
    };
    for (const auto& payload : broken) {
        const auto refused = ParentHandoffService::encodeCredentials(payload);
        ASSERT_FALSE(refused.has_value()) << payload.parentUserName;
        EXPECT_EQ(refused.error().code, "encode_failed");
    }
}

TEST(ParentHandoffCandidates, KeepOtherPeopleAdministratorsFirstAndAskForPasswordsOnce) {
    const std::vector<AccountSnapshot> accounts = {
        {"zoe", 1004, false, false, ""},  {"system", 999, true, false, ""}, {"kid", 1001, true, false, ""},
        {"KID", 1005, false, false, ""},  {"_svc", 1006, false, false, ""}, {"Mum", 1002, true, false, ""},
        {"other", 1001, false, false, ""}, {"alex", 1003, false, false, ""}, {"bob", 1007, true, false, ""},
    };
    std::vector<std::string> asked;
    const auto candidates = ParentHandoffService::eligibleExistingAccounts(
        accounts, 1001, "kid",
        [&](const std::string& name) {
            asked.push_back(name);
            return name == "zoe";
        },
        1000);
    EXPECT_EQ(candidates, (std::vector<MacExistingAccountCandidate>{
                              {"bob", 1007, true, false},
                              {"Mum", 1002, true, false},
                              {"alex", 1003, false, false},
                              {"zoe", 1004, false, true},
                          }));
    EXPECT_EQ(asked, (std::vector<std::string>{"zoe", "Mum", "alex", "bob"}));
}

TEST(ParentHandoffAppFolder, IsTheInstalledAppsFolderElseTheDefault) {
    TemporaryFolder root;
    std::filesystem::create_directories(root / "Apps/Norvale Vantor.app");
    std::filesystem::create_directories(root / "build/bin");
    std::filesystem::create_directories(root / ".app");
    const std::string fallback(contracts::VantorPaths::defaultAppBundlePath);
    struct Case {
        std::optional<std::filesystem::path> executable;
        std::string expected;
    };
    const Case cases[] = {
        {root / "Apps/Norvale Vantor.app/norvale-vantor", (root / "Apps/Norvale Vantor.app").string()},
        {root / "build/bin/norvale-vantor", fallback},
        {root / "Gone.app/norvale-vantor", fallback},
        {root / ".app/norvale-vantor", fallback},
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParentHandoffService::currentAppBundlePath(c.executable), c.expected)
            << c.executable.value_or("(none)");
    }
}

}  // namespace parent_handoff_service_cases
}  // namespace norvale::app
