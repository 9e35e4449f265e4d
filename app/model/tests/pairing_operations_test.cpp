#include <gtest/gtest.h>

#include "model/testing/held_background_runner.hpp"
#include "model/testing/manual_ui_executor.hpp"
#include "model_world.hpp"

namespace norvale::app {
namespace pairing_operations_cases {

using namespace std::chrono_literals;
using testing::ModelWorld;
using Words = std::vector<std::string>;
using Codes = std::vector<ModelWorld::Codes>;

constexpr std::string_view sixDigitHint = "Type the 6-digit pairing code from the web site or the Android app.";
constexpr std::string_view approveHint = "Approve this Mac in the Norvale app on your phone.";
constexpr std::string_view checking = "Checking for your approval\u2026";
const std::string stillWaitingText = PairingVerdict{PairingVerdict::Kind::stillWaiting}.message();

class PairingOperations : public ::testing::Test {
protected:
    ModelWorld world;
    testing::ManualUiExecutor ui;
    testing::HeldBackgroundRunner background;
    std::unique_ptr<AppModel> model = world.makeModel(ui, background);

    std::optional<contracts::Timestamp> note() const { return world.defaults.date(PairingClaimNote::key); }

    // A "pair" run with `code` typed, held open.
    void startPairing(std::string code = "123456") {
        model->pairingCode.set(std::move(code));
        model->pairDevice();
    }

    // The waiting screen as a reopened claim shows it, with a "pair-wait" run held open.
    void startWait(PairingWaitScreen shown = {}) {
        world.defaults.setDate(PairingClaimNote::key, world.clock.now() - 1h);
        model->pairingWait.set(shown);
        model->resumePairingWait();
    }

    std::vector<std::filesystem::path> cancelFilesLeft() const {
        std::vector<std::filesystem::path> left;
        if (!std::filesystem::exists(world.privateFolder())) return left;
        for (const auto& entry : std::filesystem::directory_iterator(world.privateFolder())) left.push_back(entry.path());
        return left;
    }
};

TEST_F(PairingOperations, CodesCleanToSixDigitsOrNeverReachTheHelper) {
    struct Case {
        const char* typed;
        const char* sent;  // nullptr: refused before the helper
    };
    const Case cases[] = {
        {"123 456", "123456"}, {"12-34-56", "123456"}, {" 9a8b7c6d5e4f ", "987654"},
        {"12345", nullptr},    {"1234567", nullptr},   {"abcdef", nullptr},  {"", nullptr},
    };
    std::vector<Words> expectedCalls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        model->enrollmentMessage.set("");
        model->pairingSuccess.set(true);
        world.helperPrograms.helperWrites("VERDICT vantor_pair=expired\n");
        startPairing(c.typed);
        if (c.sent == nullptr) {
            EXPECT_EQ(model->enrollmentMessage(), sixDigitHint);
            EXPECT_FALSE(model->pairingSuccess());
            EXPECT_FALSE(model->isPairing());
            EXPECT_EQ(background.held(), 0u);
            EXPECT_FALSE(note().has_value());
            EXPECT_TRUE(world.takeBeacons().empty());
            continue;
        }
        ASSERT_EQ(background.held(), 1u);
        background.finish();
        const auto calls = world.helperPrograms.calls("helper");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().at(1), c.sent);
        world.takeBeacons();
    }
}

TEST_F(PairingOperations, PairHandsTheHelperItsWordsAndShowsProgressWhileItRuns) {
    model->deviceName.set("Kid's  big laptop");
    world.machine.safeguards.remoteApiBaseUrl = "https://family.example/api";
    model->safeguards.set(world.machine.safeguards);
    startPairing("12 34 56");

    EXPECT_TRUE(model->isPairing());
    EXPECT_FALSE(model->pairingSuccess());
    EXPECT_EQ(model->enrollmentMessage(), approveHint);
    EXPECT_EQ(note(), world.clock.now()) << "the claim is noted before the helper runs";
    ASSERT_TRUE(model->pairingCancelFile.has_value());
    const auto cancelPath = *model->pairingCancelFile;
    EXPECT_TRUE(cancelPath.is_absolute());
    EXPECT_EQ(cancelPath.parent_path(), world.privateFolder());
    EXPECT_TRUE(cancelPath.filename().string().starts_with("norvale-pair-cancel-"));
    EXPECT_EQ(cancelPath.filename().string().size(), std::string_view("norvale-pair-cancel-").size() + 36);
    EXPECT_FALSE(std::filesystem::exists(cancelPath)) << "only giving up on a wait makes the file";

    world.helperPrograms.helperWrites("VERDICT vantor_pair=expired\n");
    background.finish();
    EXPECT_EQ(world.helperPrograms.calls("helper"),
              (std::vector<Words>{{"pair", "123456", "Kid's  big laptop", "https://family.example/api", cancelPath.string()}}));
    EXPECT_FALSE(model->isPairing());
    EXPECT_FALSE(model->pairingCancelFile.has_value());
}

TEST_F(PairingOperations, ABlankDeviceNameFallsBackToTheHostNameThenToMac) {
    struct Case {
        const char* deviceName;
        const char* hostName;
        const char* sent;
    };
    const Case cases[] = {{" \n\t", "Family laptop", "Family laptop"}, {"", "  ", "Mac"}, {" Den ", "Family laptop", " Den "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ModelWorld own;
        own.hostName = c.hostName;
        testing::HeldBackgroundRunner runs;
        auto pairing = own.makeModel(ui, runs);
        pairing->deviceName.set(c.deviceName);
        pairing->pairingCode.set("654321");
        pairing->pairDevice();
        runs.finish();
        ASSERT_EQ(own.helperPrograms.calls("helper").size(), 1u);
        EXPECT_EQ(own.helperPrograms.calls("helper")[0].at(2), c.sent);
    }
}

struct VerdictCase {
    const char* name;
    std::string output;
    int status;
    std::string message;
    std::optional<std::string> beacon;
    bool noteKept;
    std::optional<PairingWaitScreen> wait;
};

TEST_F(PairingOperations, EachPairVerdictGivesItsMessageBeaconNoteAndWaitingScreen) {
    const std::string prefix(PairingVerdict::prefix);
    const VerdictCase cases[] = {
        {"invalid code", prefix + "invalid_code\n", 0, PairingVerdict{PairingVerdict::Kind::invalidCode}.message(),
         "a-p-bad", false, std::nullopt},
        {"rejected", prefix + "rejected(by parent)\n", 0, PairingVerdict{PairingVerdict::Kind::rejected}.message(),
         "a-w-no", false, std::nullopt},
        {"expired, helper exits with an error after its verdict", "trying\n" + prefix + "expired\n", 2,
         PairingVerdict{PairingVerdict::Kind::expired}.message(), "a-w-exp", false, std::nullopt},
        {"still waiting", prefix + "still_waiting\n", 0, stillWaitingText, "a-w-slow", true,
         PairingWaitScreen{stillWaitingText, false, true}},
        {"cancelled", prefix + "cancelled\n", 0, "Pairing cancelled.", "a-w-cancel", false, std::nullopt},
        {"no verdict", "contacting the service\n", 0, "Pairing did not finish: the helper gave no verdict", "a-p-err",
         true, std::nullopt},
        {"failure without a verdict", "no network\n", 1, "Pairing did not finish: no network\n", "a-p-err", true,
         std::nullopt},
        {"failed word", prefix + "no_api_url(missing)\n", 0, "Pairing did not finish: no_api_url: missing", "a-p-err",
         true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.defaults.remove(PairingClaimNote::key);
        model->pairingCode.set("123456");
        world.helperPrograms.helperWrites(c.output, c.status);
        world.clock.set(world.clock.now() + 1min);
        startPairing();
        background.finish();
        EXPECT_EQ(model->enrollmentMessage(), c.message);
        EXPECT_EQ(world.takeBeacons(), c.beacon ? Codes{{*c.beacon}} : Codes{});
        EXPECT_EQ(note().has_value(), c.noteKept);
        if (c.noteKept) {
            EXPECT_EQ(note(), world.clock.now());
        }
        EXPECT_EQ(model->pairingWait(), c.wait);
        EXPECT_FALSE(model->pairingSuccess());
        EXPECT_FALSE(model->isPairing());
        EXPECT_EQ(model->pairingCode(), "123456") << "only a paired Mac empties the code";
        EXPECT_TRUE(cancelFilesLeft().empty());
    }
}

TEST_F(PairingOperations, PairedFromPairReloadsTheConfigurationEmptiesTheCodeAndRefreshesHealth) {
    world.helperPrograms.helperWrites("VERDICT vantor_pair=still_waiting\nVERDICT vantor_pair=paired(dev-42)\n");
    startPairing("123-456");
    world.machine.safeguards = testing::pairedAs("dev-42");  // what the helper wrote
    const int readsBefore = world.machine.healthReads;
    background.finish();

    EXPECT_EQ(model->enrollmentMessage(), "This Mac is connected to your family account.");
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-w-ok"}}));
    EXPECT_EQ(model->safeguards().remoteDeviceId, "dev-42");
    EXPECT_TRUE(model->isPaired());
    EXPECT_EQ(model->savedRemote, model->remoteSettings()) << "a later save compares against the paired settings";
    EXPECT_EQ(model->pairingCode(), "");
    EXPECT_TRUE(model->pairingSuccess());
    EXPECT_EQ(world.machine.healthReads, readsBefore + 1);
    EXPECT_FALSE(note().has_value());
    EXPECT_FALSE(model->pairingWait().has_value());
}

TEST_F(PairingOperations, CancelledAuthorizationForPairAsksForAPasswordAndForgetsTheClaim) {
    world.helperPrograms.probeAnswers(1);
    world.helperPrograms.pkexecAnswers(126);
    model->pairingWait.set(std::nullopt);
    startPairing();
    ASSERT_TRUE(note().has_value());
    background.finish();
    EXPECT_EQ(model->enrollmentMessage(), "Pairing this Mac needs an administrator password.");
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-p-auth"}}));
    EXPECT_FALSE(note().has_value());
    EXPECT_FALSE(model->isPairing());
    EXPECT_FALSE(model->pairingWait().has_value());
    EXPECT_FALSE(model->pairingCancelFile.has_value());
    EXPECT_TRUE(world.helperPrograms.calls("helper").empty());
}

TEST_F(PairingOperations, PairWaitHandsTheHelperItsWordsAndShowsChecking) {
    model->deviceName.set("Den PC");
    startWait(PairingWaitScreen{stillWaitingText, false, true});
    EXPECT_EQ(model->pairingWait(), (PairingWaitScreen{std::string(checking), true, true}));
    ASSERT_TRUE(model->pairingCancelFile.has_value());
    const auto cancelPath = *model->pairingCancelFile;
    EXPECT_EQ(cancelPath.parent_path(), world.privateFolder());

    model->resumePairingWait();
    EXPECT_EQ(background.held(), 1u) << "a check already running is not started twice";

    world.helperPrograms.helperWrites("VERDICT vantor_pair=still_waiting\n");
    background.finish();
    EXPECT_EQ(world.helperPrograms.calls("helper"),
              (std::vector<Words>{{"pair-wait", "Den PC", std::string(AppModel::productionApiUrl), cancelPath.string()}}));
    EXPECT_FALSE(model->pairingCancelFile.has_value());

    model->pairingWait.set(std::nullopt);
    model->resumePairingWait();
    EXPECT_EQ(background.held(), 0u) << "no waiting screen, nothing to check";
}

TEST_F(PairingOperations, EachPairWaitVerdictGivesItsScreenBeaconAndNote) {
    const std::string prefix(PairingVerdict::prefix);
    const VerdictCase cases[] = {
        {"still waiting", prefix + "still_waiting\n", 0, "", "a-w-slow", true,
         PairingWaitScreen{stillWaitingText, false, true}},
        {"rejected", prefix + "rejected\n", 0, PairingVerdict{PairingVerdict::Kind::rejected}.message(), "a-w-no",
         false, std::nullopt},
        {"expired", prefix + "expired\n", 0, PairingVerdict{PairingVerdict::Kind::expired}.message(), "a-w-exp", false,
         std::nullopt},
        {"cancelled", prefix + "cancelled\n", 0, "Pairing cancelled.", "a-w-cancel", false, std::nullopt},
        {"invalid code sends nothing", prefix + "invalid_code\n", 0,
         PairingVerdict{PairingVerdict::Kind::invalidCode}.message(), std::nullopt, false, std::nullopt},
        {"no verdict stays on the waiting screen", "", 0, "", std::nullopt, true,
         PairingWaitScreen{"Pairing did not finish: the helper gave no verdict", false, true}},
        {"failure after a verdict is still understood", prefix + "expired\n", 5,
         PairingVerdict{PairingVerdict::Kind::expired}.message(), "a-w-exp", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->enrollmentMessage.set("");
        world.helperPrograms.helperWrites(c.output, c.status);
        world.clock.set(world.clock.now() + 1min);
        startWait();
        background.finish();
        EXPECT_EQ(model->pairingWait(), c.wait);
        EXPECT_EQ(model->enrollmentMessage(), c.message) << "the message goes to the pair step only when the wait closes";
        EXPECT_EQ(world.takeBeacons(), c.beacon ? Codes{{*c.beacon}} : Codes{});
        EXPECT_EQ(note().has_value(), c.noteKept);
        if (c.name == std::string_view("still waiting")) {
            EXPECT_EQ(note(), world.clock.now());
        }
        EXPECT_TRUE(cancelFilesLeft().empty());
    }
}

TEST_F(PairingOperations, PairedFromPairWaitReloadsTheConfigurationAndKeepsTheCode) {
    model->pairingCode.set("123 456");
    world.helperPrograms.helperWrites("VERDICT vantor_pair=paired(dev-7)\n");
    startWait();
    world.machine.safeguards = testing::pairedAs("dev-7");
    background.finish();
    EXPECT_FALSE(model->pairingWait().has_value());
    EXPECT_EQ(model->enrollmentMessage(), "This Mac is connected to your family account.");
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-w-ok"}}));
    EXPECT_TRUE(model->isPaired());
    EXPECT_TRUE(model->pairingSuccess());
    EXPECT_EQ(model->pairingCode(), "123 456");
    EXPECT_FALSE(note().has_value());
}

TEST_F(PairingOperations, CancelledAuthorizationForAWaitKeepsTheClaimAndTheWaitingScreen) {
    world.helperPrograms.probeAnswers(1);
    world.helperPrograms.pkexecAnswers(126);
    startWait(PairingWaitScreen{stillWaitingText, false, true});
    const auto claimed = note();
    background.finish();
    EXPECT_EQ(model->pairingWait(), (PairingWaitScreen{"Waiting asks for an administrator password.", false, true}));
    EXPECT_EQ(note(), claimed);
    EXPECT_TRUE(world.takeBeacons().empty());
    EXPECT_FALSE(model->pairingCancelFile.has_value());
}

TEST_F(PairingOperations, AnotherCodeMakesARunningWaitStaleAndStopsIt) {
    model->enrollmentMessage.set("Waiting");
    startWait();
    ASSERT_TRUE(model->pairingCancelFile.has_value());
    const auto cancelPath = *model->pairingCancelFile;

    model->useDifferentPairingCode();
    EXPECT_TRUE(std::filesystem::exists(cancelPath)) << "the running wait is told to stop";
    EXPECT_FALSE(model->pairingWait().has_value());
    EXPECT_FALSE(model->pairingCancelFile.has_value());
    EXPECT_EQ(model->enrollmentMessage(), "");
    EXPECT_FALSE(note().has_value());

    // The wait's late answer, whatever it says, changes nothing.
    world.helperPrograms.helperWrites("VERDICT vantor_pair=paired(dev-late)\n");
    world.machine.safeguards = testing::pairedAs("dev-late");
    const int readsBefore = world.machine.healthReads;
    background.finish();
    EXPECT_FALSE(model->pairingWait().has_value());
    EXPECT_EQ(model->enrollmentMessage(), "");
    EXPECT_FALSE(model->pairingSuccess());
    EXPECT_FALSE(model->isPaired()) << "the configuration was not reloaded";
    EXPECT_EQ(world.machine.healthReads, readsBefore);
    EXPECT_TRUE(world.takeBeacons().empty());
    EXPECT_FALSE(note().has_value());
    EXPECT_FALSE(std::filesystem::exists(cancelPath)) << "the stale run still removes its own cancel file";
}

TEST_F(PairingOperations, OnlyTheNewestOfTwoWaitsMayChangeTheScreen) {
    startWait();
    model->useDifferentPairingCode();
    startWait();  // a second wait, from a claim noted again
    ASSERT_EQ(background.held(), 2u);
    const auto newestCancel = *model->pairingCancelFile;

    world.helperPrograms.helperWrites("VERDICT vantor_pair=rejected\n");
    background.finish(0);  // the stale one
    EXPECT_EQ(model->pairingWait(), (PairingWaitScreen{std::string(checking), true, false}));
    EXPECT_EQ(model->pairingCancelFile, newestCancel) << "a stale run leaves the current run's cancel file alone";

    world.helperPrograms.helperWrites("VERDICT vantor_pair=still_waiting\n");
    background.finish(0);
    EXPECT_EQ(model->pairingWait(), (PairingWaitScreen{stillWaitingText, false, true}));
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-w-slow"}}));
    EXPECT_TRUE(cancelFilesLeft().empty());
}

TEST_F(PairingOperations, AnotherCodeWithoutARunningWaitMakesNoCancelFile) {
    world.defaults.setDate(PairingClaimNote::key, world.clock.now());
    model->pairingWait.set(PairingWaitScreen{stillWaitingText, false, true});
    model->pairingCancelFile = world.privateFolder() / "norvale-pair-cancel-OLD";
    const auto runBefore = model->pairingWaitRun;
    model->useDifferentPairingCode();
    EXPECT_FALSE(std::filesystem::exists(world.privateFolder() / "norvale-pair-cancel-OLD"));
    EXPECT_EQ(model->pairingWaitRun, runBefore + 1);
    EXPECT_FALSE(model->pairingWait().has_value());
    EXPECT_FALSE(note().has_value());
}

TEST_F(PairingOperations, AnUnusablePrivateFolderStopsPairingBeforeAnythingIsSent) {
    // A temporary folder that is a file: no private folder, so no cancel path, can be made there.
    std::filesystem::remove(world.temporaryBase());
    world.folder.write(world.temporaryBase().lexically_relative(world.folder.path()), "not a folder");
    startPairing();
    EXPECT_EQ(background.held(), 0u);
    EXPECT_TRUE(model->enrollmentMessage().starts_with("Pairing did not finish: ")) << model->enrollmentMessage();
    EXPECT_FALSE(model->isPairing());
    EXPECT_FALSE(note().has_value());
    EXPECT_EQ(world.takeBeacons(), (Codes{{"a-p-err"}}));

    startWait();
    EXPECT_EQ(background.held(), 0u);
    ASSERT_TRUE(model->pairingWait().has_value());
    EXPECT_TRUE(model->pairingWait()->notice.starts_with("Pairing did not finish: "));
    EXPECT_FALSE(model->pairingWait()->isChecking);
    EXPECT_FALSE(model->pairingCancelFile.has_value());
}

}  // namespace pairing_operations_cases
}  // namespace norvale::app
