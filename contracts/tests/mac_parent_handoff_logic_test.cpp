#include "norvale/contracts/mac_parent_handoff_logic.hpp"

#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

using namespace std::chrono;
namespace Logic = MacParentHandoffLogic;

std::optional<std::string> newAccount(std::string_view name, std::string_view password = "pw",
                                      std::string_view confirm = "pw", bool needsAdmin = false,
                                      std::string_view adminPassword = "") {
    return Logic::validateNewParentAccount(name, password, confirm, {"alice", "kid"}, needsAdmin, adminPassword);
}

TEST(ParentAccountRules, NewAccountMessagesComeInTheirOrder) {
    const std::string spaces = "Account name cannot contain spaces. Use letters, numbers, dots, underscores, or hyphens.";
    const std::string letters = "Account name can only use letters, numbers, dots, underscores, and hyphens.";
    const std::string start = "Account name must start with a letter.";
    struct Case {
        std::string name;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"  parent\n", std::nullopt},
        {" \t ", "Enter a name for the parent account."},
        {std::string(31, 'a'), std::nullopt},
        {std::string(32, 'a'), "Account name must be 31 characters or fewer."},
        {std::string(20, 'a') + " " + std::string(11, 'b'), "Account name must be 31 characters or fewer."},
        {std::string(30, 'a') + "e\xCC\x81", letters},  // 31 characters, the last one "é" in two code points
        {"two words", spaces},
        {"tab\there", spaces},
        {"no\xC2\xA0" "break", spaces},
        {"1parent", start},
        {"_parent", start},
        {"\xC3\xA9lodie", start},
        {"e\xCC\x81lodie", start},
        {"par+ent", letters},
        {"p\xC3\xA4rent", letters},
        {"mum.dad_1-2", std::nullopt},
        {"Root", "'Root' is reserved by macOS. Pick another name."},
        {" ADMINISTRATOR ", "'ADMINISTRATOR' is reserved by macOS. Pick another name."},
        {"Wheel", "'Wheel' is reserved by macOS. Pick another name."},
        {"ALICE", "An account named 'ALICE' already exists on this Mac."},
        {" Kid ", "An account named 'Kid' already exists on this Mac."},
    };
    for (const Case& c : cases) EXPECT_EQ(newAccount(c.name), c.message) << c.name;
}

TEST(ParentAccountRules, NewAccountPasswordsAreCheckedAsGiven) {
    EXPECT_EQ(newAccount("parent", ""), "Enter a password for the parent account.");
    EXPECT_EQ(newAccount("parent", "pw", "pw "), "The two passwords don't match.");
    EXPECT_EQ(newAccount("parent", " pw ", " pw "), std::nullopt);
    EXPECT_EQ(newAccount("parent", "caf\xC3\xA9", "cafe\xCC\x81"), std::nullopt);  // canonically equal
    EXPECT_EQ(newAccount("parent", "pw", "pw", true, ""),
              "Enter the password for this account so macOS can give the new parent account startup unlock access.");
    EXPECT_EQ(newAccount("parent", "pw", "pw", true, "admin"), std::nullopt);
    EXPECT_EQ(newAccount("", "", "x", true, ""), "Enter a name for the parent account.");
}

TEST(ParentAccountRules, ExistingAccountNeedsAPasswordOnlyWhenItHasNone) {
    const MacExistingAccountCandidate blank{"bob", 1002, false, true};
    const MacExistingAccountCandidate protectedAccount{"carol", 1003, true, false};
    EXPECT_EQ(Logic::validateExistingParentAccount(std::nullopt, "a", "a"),
              "Pick an account to use as the parent administrator.");
    EXPECT_EQ(Logic::validateExistingParentAccount(blank, "", ""), "Set a password for bob before making it an administrator.");
    EXPECT_EQ(Logic::validateExistingParentAccount(blank, "a", "b"), "The two passwords don't match.");
    EXPECT_EQ(Logic::validateExistingParentAccount(blank, "a", "a"), std::nullopt);
    EXPECT_EQ(Logic::validateExistingParentAccount(protectedAccount, "a", "b"), std::nullopt);
    EXPECT_TRUE(Logic::needsPasswordToPromote(blank));
    EXPECT_FALSE(Logic::needsPasswordToPromote(protectedAccount));
    EXPECT_EQ(blank.id(), "1002:bob");
}

TEST(ParentAccountRules, EligibleAccountsArePersonAccountsOtherThanTheCurrentUserAdminsFirst) {
    const std::vector<MacExistingAccountCandidate> candidates = {
        {"bob", 1002, false, false},   {"system", 999, true, false}, {"Carol", 1003, true, false},
        {"_mbsetup", 1004, true, true}, {"kid", 1001, false, false}, {"KID2", 1005, false, false},
        {"alice", 1000, true, false},  {"me", 1006, true, false},   {"Bob", 1007, false, false},
    };
    const auto eligible = Logic::filterEligibleExistingParentAccounts(candidates, 1001, "kid2", 1000);
    std::vector<std::string> names;
    for (const auto& candidate : eligible) names.push_back(candidate.userName);
    EXPECT_EQ(names, (std::vector<std::string>{"alice", "Carol", "me", "bob", "Bob"}));

    const auto fromFiveHundred = Logic::filterEligibleExistingParentAccounts(
        {{"old", 499, true, false}, {"first", 500, true, false}}, 0, "", 500);
    ASSERT_EQ(fromFiveHundred.size(), 1u);
    EXPECT_EQ(fromFiveHundred.front().uid, 500u);
}

TEST(ParentAccountRules, DemotionMustLeaveAnotherAdministrator) {
    EXPECT_FALSE(Logic::canSafelyDemote({"kid"}, {"Kid", "root", "_mbsetup"}));
    EXPECT_TRUE(Logic::canSafelyDemote({"kid"}, {"Kid", "root", "_mbsetup", "parent"}));
    EXPECT_FALSE(Logic::canSafelyDemote({}, {}));
    EXPECT_FALSE(Logic::canSafelyDemote({"PARENT"}, {"parent", ""}));
    EXPECT_TRUE(Logic::canSafelyDemote({}, {"ROOT", "mum"}));
}

TEST(StartupRoute, FollowsTheActiveHandoffElseThePairingAndSetupState) {
    using Kind = MacSetupStartupRoute::Kind;
    const Timestamp created = Timestamp{sys_days(year{2025} / 3 / 1)} + hours(9);
    const VantorSetupHandoff handoff = VantorSetupHandoff::make("Parent", 0, "kid", 1001, true, true, "/a", created);
    const Timestamp during = created + minutes(10);
    const Timestamp after = created + hours(1);

    struct Case {
        std::optional<VantorSetupHandoff> handoff;
        Timestamp now;
        bool admin;
        std::string userName;
        bool pairedAndSetUp;
        Kind kind;
    };
    const Case cases[] = {
        {std::nullopt, during, false, "kid", true, Kind::home},
        {std::nullopt, during, true, "kid", false, Kind::wizard},
        {std::nullopt, during, false, "kid", false, Kind::needAdminSignIn},
        {handoff, during, true, "kid", true, Kind::waitingForParent},
        {handoff, during, true, "parent", false, Kind::resumeAsParent},
        {handoff, during, false, "PARENT", true, Kind::needAdminSignIn},
        {handoff, after, true, "parent", false, Kind::wizard},
        {handoff, after, false, "kid", true, Kind::home},
    };
    for (const Case& c : cases) {
        const auto route = Logic::decideStartupRoute(c.admin, 1002, c.userName, c.handoff, c.pairedAndSetUp,
                                                     c.pairedAndSetUp, c.now);
        EXPECT_EQ(route.kind, c.kind) << c.userName;
        const bool carries = c.kind == Kind::waitingForParent || c.kind == Kind::resumeAsParent;
        EXPECT_EQ(route.handoff, carries ? c.handoff : std::nullopt) << c.userName;
    }
    EXPECT_EQ(Logic::decideStartupRoute(true, 1002, "kid", handoff, true, false, during),
              (MacSetupStartupRoute{Kind::waitingForParent, handoff}));

    VantorSetupHandoff nobody = handoff;
    nobody.parentUserName.clear();
    EXPECT_EQ(Logic::decideStartupRoute(true, 0, "", nobody, false, false, during).kind, Kind::waitingForParent);
}

TEST(HandoffLaunchAgent, PropertyListTextIsExactWithTheHelperPathEscaped) {
    EXPECT_EQ(Logic::buildHandoffLaunchAgentPlist("/tmp/a&b<c>\"'"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "    <key>Label</key>\n"
              "    <string>com.norvale.vantor.setup-handoff</string>\n"
              "    <key>AssociatedBundleIdentifiers</key>\n"
              "    <array>\n"
              "        <string>com.norvale.vantor.app</string>\n"
              "    </array>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/tmp/a&amp;b&lt;c&gt;&quot;&apos;</string>\n"
              "        <string>handoff-login-check</string>\n"
              "    </array>\n"
              "    <key>RunAtLoad</key>\n"
              "    <true/>\n"
              "    <key>KeepAlive</key>\n"
              "    <false/>\n"
              "    <key>LimitLoadToSessionType</key>\n"
              "    <string>Aqua</string>\n"
              "</dict>\n"
              "</plist>");
}

}  // namespace
}  // namespace norvale::contracts
