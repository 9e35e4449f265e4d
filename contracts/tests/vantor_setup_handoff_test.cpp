#include "norvale/contracts/vantor_setup_handoff.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::contracts {
namespace {

namespace fs = std::filesystem;
using coding::Json;
using namespace std::chrono;

const Timestamp kCreated = Timestamp{sys_days(year{2025} / 3 / 1)} + hours(9) + minutes(30);

VantorSetupHandoff sample() {
    return VantorSetupHandoff::make("Parent", 0, "kid", 1001, true, true, "/opt/Norvale Vantor.app", kCreated);
}

TEST(SetupHandoff, ExpiresExactlyOneHourAfterCreationUnlessGivenAnExpiry) {
    const VantorSetupHandoff handoff = sample();
    EXPECT_EQ(handoff.expiresAtUtc, kCreated + seconds(3600));
    EXPECT_FALSE(handoff.isExpired(kCreated + seconds(3600) - microseconds(1)));
    EXPECT_TRUE(handoff.isExpired(kCreated + seconds(3600)));
    EXPECT_EQ(VantorSetupHandoffStore::defaultLeaseDuration, seconds(3600));

    const auto explicitExpiry =
        VantorSetupHandoff::make("Parent", 0, "kid", 1001, true, true, "/a", kCreated, kCreated + minutes(5));
    EXPECT_TRUE(explicitExpiry.isExpired(kCreated + minutes(5)));
}

TEST(SetupHandoff, MatchesTheParentByUidWhenBothAreKnownElseByNameIgnoringCase) {
    struct Case {
        std::string parentName;
        std::uint32_t parentUid;
        std::uint32_t uid;
        std::string userName;
        bool matches;
    };
    const Case cases[] = {
        {"Parent", 0, 502, "parent", true},  {"Parent", 501, 502, "Parent", false},
        {"Parent", 501, 0, "PARENT", true},  {"Parent", 501, 501, "someone", true},
        {"", 0, 502, "", false},             {"", 0, 0, "anyone", false},
        {"Élodie", 0, 1002, "éLODIE", true}, {"Parent", 0, 1002, "Parents", false},
    };
    for (const Case& c : cases) {
        VantorSetupHandoff handoff = sample();
        handoff.parentUserName = c.parentName;
        handoff.parentUid = c.parentUid;
        EXPECT_EQ(handoff.matchesParent(c.uid, c.userName), c.matches) << c.parentName << " / " << c.userName;
    }
}

TEST(SetupHandoff, TheFileHoldsNineSortedKeysWithWholeSecondTimes) {
    platform::testing::TemporaryFolder root;
    const fs::path file = root / "Norvale/setup-handoff.json";
    VantorSetupHandoff handoff = sample();
    handoff.createdAtUtc += milliseconds(750);
    ASSERT_TRUE(VantorSetupHandoffStore::install(handoff, file).has_value());

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    const std::string text = platform::readWholeFile(file, 1 << 16).value();
    EXPECT_EQ(Json::parse(text), Json::parse(R"({
        "appBundlePath": "/opt/Norvale Vantor.app", "createdAtUtc": "2025-03-01T09:30:00Z",
        "createdParentAccount": true, "expiresAtUtc": "2025-03-01T10:30:00Z", "kidUid": 1001,
        "kidUserName": "kid", "parentUid": 0, "parentUserName": "Parent", "setParentPassword": true})"));
    EXPECT_LT(text.find("\"appBundlePath\""), text.find("\"setParentPassword\""));
    EXPECT_NE(text.find("\n  \"kidUid\": 1001"), std::string::npos) << text;

    const auto back = VantorSetupHandoffStore::load(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->createdAtUtc, kCreated);
    EXPECT_EQ(back->expiresAtUtc, handoff.expiresAtUtc);
}

TEST(SetupHandoff, ReadersRefuseDocumentsWithAMissingKeyOrABadValue) {
    const Json valid = Json::parse(R"({
        "appBundlePath": "/a", "createdAtUtc": "2025-03-01T09:30:00Z", "createdParentAccount": false,
        "expiresAtUtc": "2025-03-01T10:30:00Z", "kidUid": 1001, "kidUserName": "kid", "parentUid": 1000,
        "parentUserName": "mum", "setParentPassword": false, "extra": [1]})");
    struct Case {
        const char* key;
        Json value;  // null with `erase` true: the key is removed
        bool erase;
        bool reads;
    };
    const Case cases[] = {
        {"extra", nullptr, true, true},
        {"parentUid", -1, false, false},
        {"parentUid", 4294967295u, false, true},
        {"parentUid", 4294967296u, false, false},
        {"kidUid", 1001.5, false, false},
        {"kidUid", "1001", false, false},
        {"createdParentAccount", 1, false, false},
        {"kidUserName", nullptr, false, false},
        {"setParentPassword", nullptr, true, false},
        {"createdAtUtc", "2025-03-01T09:30:00", false, false},
        {"createdAtUtc", "2025-03-01 09:30:00Z", false, false},
        {"createdAtUtc", "2025-03-01T11:30:00+02:00", false, true},
        {"createdAtUtc", "2025-03-01T09:30:00.125Z", false, true},
    };
    platform::testing::TemporaryFolder root;
    for (const Case& c : cases) {
        Json document = valid;
        if (c.erase) document.erase(c.key);
        else document[c.key] = c.value;
        const fs::path file = root.write("setup-handoff.json", document.dump());
        EXPECT_EQ(VantorSetupHandoffStore::load(file).has_value(), c.reads) << c.key << " = " << c.value;
    }
    EXPECT_FALSE(VantorSetupHandoffStore::load(root / "absent.json").has_value());
    EXPECT_FALSE(VantorSetupHandoffStore::load(root.write("junk.json", "{")).has_value());
}

TEST(SetupHandoff, AnExpiredHandoffIsInactiveAndCleanedUpWithItsLoginAgent) {
    platform::testing::TemporaryFolder root;
    const fs::path file = root / "setup-handoff.json";
    const fs::path agent = root.write("LaunchAgents/com.norvale.vantor.setup-handoff.plist", "<plist/>");
    const VantorSetupHandoff handoff = sample();
    ASSERT_TRUE(VantorSetupHandoffStore::install(handoff, file).has_value());

    const Timestamp expiry = kCreated + seconds(3600);
    EXPECT_EQ(VantorSetupHandoffStore::loadActive(file, expiry - seconds(1)), handoff);
    EXPECT_FALSE(VantorSetupHandoffStore::loadActive(file, expiry).has_value());
    EXPECT_FALSE(VantorSetupHandoffStore::cleanupIfExpired(file, agent, expiry - seconds(1)));
    EXPECT_TRUE(fs::exists(file));

    EXPECT_TRUE(VantorSetupHandoffStore::cleanupIfExpired(file, agent, expiry));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(agent));

    // An undecodable file is never removed; a missing agent does not matter.
    root.write("setup-handoff.json", "{\"parentUid\": -1}");
    EXPECT_FALSE(VantorSetupHandoffStore::cleanupIfExpired(file, agent, expiry + hours(100)));
    EXPECT_TRUE(fs::exists(file));
    ASSERT_TRUE(VantorSetupHandoffStore::install(handoff, file).has_value());
    EXPECT_TRUE(VantorSetupHandoffStore::cleanupIfExpired(file, agent, expiry));

    VantorSetupHandoffStore::remove(file);
    VantorSetupHandoffStore::remove(file);
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace norvale::contracts
