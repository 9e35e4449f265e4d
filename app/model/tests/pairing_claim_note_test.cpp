#include "model/pairing_claim_note.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::app {
namespace {

using namespace std::chrono_literals;
using Kind = PairingVerdict::Kind;

const contracts::Timestamp claimNoteNow = contracts::Timestamp{std::chrono::sys_days{std::chrono::year{2026} / 3 / 1}} + 10h;

class PairingClaimNoteTest : public ::testing::Test {
protected:
    platform::testing::TemporaryFolder folder;
    AppUserDefaults defaults{folder / "config" / "norvale-vantor" / "user-defaults.json"};
    PairingClaimNote note{defaults};
};

TEST_F(PairingClaimNoteTest, OpensOnTheWaitingScreenOnlyForANoteYoungerThanADayAndNotFromTheFuture) {
    struct Case {
        std::chrono::microseconds age;
        bool reopens;
    };
    const Case cases[] = {{0s, true}, {86399s, true}, {86400s, false}, {86401s, false}, {-1s, false}, {-1us, false}};
    for (const auto& c : cases) {
        note.record(claimNoteNow - c.age);
        const auto screen = note.screenOnOpen("", claimNoteNow);
        EXPECT_EQ(screen, c.reopens ? std::optional(PairingWaitScreen{}) : std::nullopt) << c.age.count();
        EXPECT_EQ(note.sentAt(), claimNoteNow - c.age) << "an old or future note stays stored";
    }
}

TEST_F(PairingClaimNoteTest, APairedConfigurationRemovesTheNoteAndKeepsOtherDefaults) {
    folder.write("config/norvale-vantor/user-defaults.json", R"({"windowWidth": 800})");
    note.record(claimNoteNow - 10s);
    EXPECT_EQ(note.screenOnOpen(" \n\t", claimNoteNow), PairingWaitScreen{}) << "blanks are no device id";
    EXPECT_EQ(note.screenOnOpen("dev-42", claimNoteNow), std::nullopt);
    EXPECT_EQ(note.sentAt(), std::nullopt);
    EXPECT_NE(folder.read(defaults.file()).find("windowWidth"), std::string::npos);
}

TEST_F(PairingClaimNoteTest, NoOrUnreadableNoteOpensNothing) {
    EXPECT_EQ(note.screenOnOpen("", claimNoteNow), std::nullopt);
    for (const char* contents : {"not json", R"({"pairingClaimSentAt": 17})", R"({"pairingClaimSentAt": "yesterday"})",
                                 "[1]"}) {
        folder.write("config/norvale-vantor/user-defaults.json", contents);
        EXPECT_EQ(note.sentAt(), std::nullopt) << contents;
        EXPECT_EQ(note.screenOnOpen("", claimNoteNow), std::nullopt) << contents;
    }
}

TEST_F(PairingClaimNoteTest, SettleUpdatesTheNoteByVerdict) {
    const auto earlier = claimNoteNow - 1h;
    const std::string waiting = "Still waiting. Approve this Mac where you got the code, then click Check again.";
    struct Case {
        PairingVerdict verdict;
        bool resumed;
        std::optional<PairingWaitScreen> screen;
        std::optional<contracts::Timestamp> noteAfter;
    };
    const Case cases[] = {
        {{Kind::failed, "boom"}, false, std::nullopt, earlier},
        {{Kind::failed, "boom"}, true, PairingWaitScreen{"Pairing did not finish: boom", false, true}, earlier},
        {{Kind::stillWaiting, ""}, false, PairingWaitScreen{waiting, false, true}, claimNoteNow},
        {{Kind::stillWaiting, ""}, true, PairingWaitScreen{waiting, false, true}, claimNoteNow},
        {{Kind::paired, "dev-1"}, true, std::nullopt, std::nullopt},
        {{Kind::invalidCode, ""}, false, std::nullopt, std::nullopt},
        {{Kind::rejected, ""}, true, std::nullopt, std::nullopt},
        {{Kind::expired, ""}, true, std::nullopt, std::nullopt},
        {{Kind::cancelled, ""}, false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        note.record(earlier);
        EXPECT_EQ(note.settle(c.verdict, c.resumed, claimNoteNow), c.screen) << c.verdict.message();
        EXPECT_EQ(note.sentAt(), c.noteAfter) << c.verdict.message();
    }
}

TEST_F(PairingClaimNoteTest, TheDefaultsFileIsPrivateToTheUser) {
    note.record(claimNoteNow);
    EXPECT_EQ(platform::permissionsOf(defaults.file()), mode_t{0600});
    EXPECT_EQ(AppUserDefaults(defaults.file()).date(PairingClaimNote::key), claimNoteNow) << "read back exactly";
}

TEST(AppUserDefaultsLocation, UsesTheXdgConfigFolderElseTheHomeConfigFolder) {
    using Path = std::filesystem::path;
    EXPECT_EQ(AppUserDefaults::standardFile("/x/cfg", "/home/a"), Path("/x/cfg/norvale-vantor/user-defaults.json"));
    EXPECT_EQ(AppUserDefaults::standardFile(nullptr, "/home/a"), Path("/home/a/.config/norvale-vantor/user-defaults.json"));
    EXPECT_EQ(AppUserDefaults::standardFile("relative", "/home/a"),
              Path("/home/a/.config/norvale-vantor/user-defaults.json"));
    EXPECT_EQ(AppUserDefaults::standardFile("", nullptr), std::nullopt);
}

}  // namespace
}  // namespace norvale::app
