#include "norvale/contracts/vantor_safeguard_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/time_zone.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::contracts {
namespace {

namespace fs = std::filesystem;
using coding::Json;

// A complete file in which every value differs from the defaults.
constexpr const char* kFullFile = R"({
  "tamperProofingEnabled": false, "childAdminPreventionEnabled": false,
  "serviceAutoStartEnforcementEnabled": false, "systemTimeSafeguardEnabled": false,
  "approvedTimeZoneId": "Europe/Berlin", "childProcessExecutionGuardEnabled": false,
  "childUnknownPathExecutableBlockEnabled": false, "childHighRiskExecutableBlockEnabled": false,
  "remoteEnabled": true, "remoteApiBaseUrl": "https://api.example/v1", "remoteParentEmail": "p@example.org",
  "remoteDeviceName": "Den", "remoteDeviceId": "dev-1", "enrollmentCode": "E-1",
  "watchedAccountUids": ["1001", "1002"], "childWebMonitoring": {"1001": "off"},
  "serverWebMonitoring": {"1002": "off"}, "setupCompleted": true, "addedByOthers": 1
})";

Json fullFile() { return Json::parse(kFullFile); }

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class SafeguardStoreTest : public ::testing::Test {
protected:
    fs::path systemFile() const { return root_ / "Library/Application Support/Norvale/vantor-safeguards.json"; }
    fs::path userFile() const { return root_ / "home/kid/.local/share/Norvale/vantor-safeguards.json"; }
    VantorSafeguardStore store(bool rootOnly = false) const {
        return VantorSafeguardStore({systemFile().string(), userFile(), rootOnly});
    }
    void put(const fs::path& file, const Json& json) const { root_.write(fs::relative(file, root_.path()), json.dump()); }

    platform::testing::TemporaryFolder root_;
};

TEST_F(SafeguardStoreTest, ANewRecordHasEverySafeguardOnAndCloudSyncOff) {
    const VantorSafeguardConfiguration defaults = store().load(systemFile().string());
    EXPECT_TRUE(defaults.tamperProofingEnabled && defaults.childAdminPreventionEnabled &&
                defaults.serviceAutoStartEnforcementEnabled && defaults.systemTimeSafeguardEnabled &&
                defaults.childProcessExecutionGuardEnabled && defaults.childUnknownPathExecutableBlockEnabled &&
                defaults.childHighRiskExecutableBlockEnabled);
    EXPECT_FALSE(defaults.remoteEnabled);
    EXPECT_EQ(defaults.approvedTimeZoneId, platform::currentTimeZoneIdentifier());
    EXPECT_TRUE(defaults.remoteApiBaseUrl.empty() && defaults.remoteParentEmail.empty() &&
                defaults.remoteDeviceName.empty() && defaults.remoteDeviceId.empty() && defaults.enrollmentCode.empty());
    EXPECT_TRUE(defaults.watchedAccountUids.empty());
    EXPECT_FALSE(defaults.childWebMonitoring || defaults.serverWebMonitoring || defaults.setupCompleted);
    EXPECT_EQ(defaults, VantorSafeguardConfiguration{});
}

TEST_F(SafeguardStoreTest, DecodingIsStrictAndNeverMixesFileValuesWithDefaults) {
    struct Case {
        const char* what;
        void (*edit)(Json& file);
        bool decodes;
    };
    const Case cases[] = {
        {"complete file with an unknown key", [](Json&) {}, true},
        {"missing enrollmentCode", [](Json& f) { f.erase("enrollmentCode"); }, false},
        {"missing watchedAccountUids", [](Json& f) { f.erase("watchedAccountUids"); }, false},
        {"null switch", [](Json& f) { f["remoteEnabled"] = nullptr; }, false},
        {"switch as a number", [](Json& f) { f["tamperProofingEnabled"] = 0; }, false},
        {"switch as text", [](Json& f) { f["tamperProofingEnabled"] = "true"; }, false},
        {"uid as a number", [](Json& f) { f["watchedAccountUids"] = Json::array({1001}); }, false},
        {"setupCompleted as a number", [](Json& f) { f["setupCompleted"] = 1; }, false},
        {"level map of numbers", [](Json& f) { f["childWebMonitoring"] = Json{{"1001", 0}}; }, false},
        {"level map as a list", [](Json& f) { f["serverWebMonitoring"] = Json::array(); }, false},
        {"optional fields null", [](Json& f) {
             f["childWebMonitoring"] = nullptr;
             f["serverWebMonitoring"] = nullptr;
             f["setupCompleted"] = nullptr;
         }, true},
        {"optional fields missing", [](Json& f) {
             f.erase("childWebMonitoring");
             f.erase("serverWebMonitoring");
             f.erase("setupCompleted");
         }, true},
    };
    for (const Case& c : cases) {
        Json file = fullFile();
        c.edit(file);
        const auto decoded = VantorSafeguardStore::decode(file.dump());
        EXPECT_EQ(decoded.has_value(), c.decodes) << c.what;
        // Loaded from a path other than the system one, a broken file gives the defaults at once.
        const fs::path elsewhere = root_ / "elsewhere.json";
        put(elsewhere, file);
        put(userFile(), fullFile());
        const auto loaded = store().load(elsewhere.string());
        if (c.decodes) EXPECT_EQ(loaded, *decoded) << c.what;
        else EXPECT_EQ(loaded, VantorSafeguardConfiguration{}) << c.what;
    }

    const auto full = VantorSafeguardStore::decode(kFullFile);
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->approvedTimeZoneId, "Europe/Berlin");
    EXPECT_EQ(full->watchedAccountUids, (std::vector<std::string>{"1001", "1002"}));
    EXPECT_EQ(full->setupCompleted, true);
    EXPECT_FALSE(VantorSafeguardStore::decode("{not json").has_value());
    EXPECT_FALSE(VantorSafeguardStore::decode("[]").has_value());
}

TEST_F(SafeguardStoreTest, TheSystemPathFallsBackToTheUserCopyOnlyWhenSpelledExactly) {
    Json fallback = fullFile();
    fallback["remoteDeviceName"] = "fallback";
    put(userFile(), fallback);
    Json broken = fullFile();
    broken.erase("enrollmentCode");
    put(systemFile(), broken);

    EXPECT_EQ(store().load(systemFile().string()).remoteDeviceName, "fallback");

    const std::string doubled = (root_ / "Library/Application Support/Norvale//vantor-safeguards.json").string();
    EXPECT_EQ(store().load(doubled), VantorSafeguardConfiguration{});
    EXPECT_EQ(VantorSafeguardStore({systemFile().string() + "/", userFile(), false}).load(systemFile().string()),
              VantorSafeguardConfiguration{});

    put(systemFile(), fullFile());
    EXPECT_EQ(store().load(systemFile().string()).remoteDeviceName, "Den");

    fs::remove(systemFile());
    put(userFile(), broken);
    EXPECT_EQ(store().load(systemFile().string()), VantorSafeguardConfiguration{});
    EXPECT_EQ(VantorSafeguardStore({systemFile().string(), std::nullopt, false}).load(systemFile().string()),
              VantorSafeguardConfiguration{});
}

TEST_F(SafeguardStoreTest, ARootReaderSkipsFilesThatOthersCouldHavePlanted) {
    Json system = fullFile();
    system["remoteDeviceName"] = "system";
    put(systemFile(), system);
    put(userFile(), fullFile());
    ::chmod(systemFile().c_str(), 0666);
    ::chmod(userFile().c_str(), 0666);
    EXPECT_EQ(store(true).load(systemFile().string()), VantorSafeguardConfiguration{});
    EXPECT_EQ(store(false).load(systemFile().string()).remoteDeviceName, "system");

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the files";
    for (const fs::path& file : {systemFile(), userFile()}) {
        ::chmod(file.c_str(), 0644);
        for (fs::path folder = file.parent_path(); folder != root_.path().parent_path(); folder = folder.parent_path()) {
            ::chmod(folder.c_str(), 0755);
        }
    }
    EXPECT_EQ(store(true).load(systemFile().string()).remoteDeviceName, "system");
    // A system folder that another user owns could hold anything: the root-owned fallback is read.
    ASSERT_EQ(::chown(systemFile().parent_path().c_str(), 1000, 1000), 0);
    EXPECT_EQ(store(true).load(systemFile().string()).remoteDeviceName, "Den");
    ASSERT_EQ(::chown(userFile().c_str(), 1000, 1000), 0);
    EXPECT_EQ(store(true).load(systemFile().string()), VantorSafeguardConfiguration{});
}

TEST_F(SafeguardStoreTest, SavedFilesArePrettySortedWithEscapedSlashesAndOnlyTheKnownKeys) {
    put(systemFile(), fullFile());
    VantorSafeguardConfiguration configuration = store().load(systemFile().string());
    configuration.childWebMonitoring.reset();
    ASSERT_TRUE(store().save(configuration, systemFile().string()).has_value());

    const std::string text = platform::readWholeFile(systemFile(), 1 << 20).value();
    EXPECT_NE(text.find(R"("remoteApiBaseUrl": "https:\/\/api.example\/v1")"), std::string::npos) << text;
    EXPECT_EQ(text.find("childWebMonitoring"), std::string::npos);
    EXPECT_EQ(text.find("addedByOthers"), std::string::npos);
    EXPECT_NE(text.find('\n'), text.size() - 1) << "pretty-printed over several lines";

    const Json written = Json::parse(text);
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.size(), 17u);
    std::size_t previous = 0;
    for (const std::string& key : keys) {
        const std::size_t at = text.find('"' + key + '"');
        EXPECT_GT(at, previous) << key << " is out of order in the text";
        previous = at;
    }
    EXPECT_EQ(store().load(systemFile().string()), configuration);
}

TEST_F(SafeguardStoreTest, ASaveThatMissesTheSystemFileSaysTheChangeWasKeptOnlyForThisUser) {
    // The system folder's place is taken by a plain file, so the system file cannot be written.
    root_.write("Library/Application Support/Norvale", "not a folder");
    VantorSafeguardConfiguration configuration;
    configuration.watchedAccountUids = {"1001"};

    const auto saved = store().save(configuration, systemFile().string());
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "kept_in_user_copy");
    EXPECT_NE(saved.error().message.find(userFile().string()), std::string::npos);
    EXPECT_EQ(VantorSafeguardStore::decode(platform::readWholeFile(userFile(), 1 << 20).value()), configuration);
    EXPECT_EQ(store().load(systemFile().string()), configuration);

    const auto elsewhere = store().save(configuration, (root_ / "Library/Application Support/Norvale/x.json").string());
    ASSERT_FALSE(elsewhere.has_value());
    EXPECT_EQ(elsewhere.error().code, "create_failed");

    const auto nowhere = VantorSafeguardStore({systemFile().string(), root_ / "Library/Application Support/Norvale/u.json",
                                               false})
                             .save(configuration, systemFile().string());
    ASSERT_FALSE(nowhere.has_value());
    EXPECT_EQ(nowhere.error().code, "create_failed");
}

TEST_F(SafeguardStoreTest, SaveKeepsTheModeAndInstallSets0644) {
    put(systemFile(), fullFile());
    ::chmod(systemFile().c_str(), 0600);
    const VantorSafeguardConfiguration configuration;
    ASSERT_TRUE(store().save(configuration, systemFile().string()).has_value());
    EXPECT_EQ(modeOf(systemFile()), 0600u);

    ASSERT_TRUE(store().install(configuration, systemFile().string()).has_value());
    EXPECT_EQ(modeOf(systemFile()), 0644u);
    EXPECT_EQ(store().load(systemFile().string()), configuration);

    const fs::path fresh = root_ / "new/folders/vantor-safeguards.json";
    ASSERT_TRUE(store().install(configuration, fresh.string()).has_value());
    EXPECT_EQ(modeOf(fresh), 0644u);

    root_.write("blocked", "file");
    const auto failed = store().install(configuration, (root_ / "blocked/vantor-safeguards.json").string());
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().code, "create_failed");
    EXPECT_FALSE(fs::exists(userFile()));
}

TEST_F(SafeguardStoreTest, DefaultLocationsGiveRootNoFallbackInTmp) {
    const auto locations = VantorSafeguardStore::defaultLocations();
    EXPECT_EQ(locations.systemFile, VantorPaths::safeguardFile);
    if (::geteuid() == 0) {
        EXPECT_TRUE(locations.readsOnlyRootOwnedFiles);
        if (locations.userFile) {
            EXPECT_NE(locations.userFile->string().rfind("/tmp/", 0), 0u);
        }
    } else {
        ASSERT_TRUE(locations.userFile.has_value());
        EXPECT_FALSE(locations.readsOnlyRootOwnedFiles);
    }
    if (locations.userFile) {
        EXPECT_EQ(locations.userFile->filename(), "vantor-safeguards.json");
    }
}

// Root may be asked to install any file as the safeguards: when it does not decode, the reason
// names the fault and where it lies, never what the file holds.
TEST(SafeguardDecoding, AFileThatDoesNotDecodeIsDescribedWithoutItsContent) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"root:$6$hunter2salt$hash:19000:0:99999:7:::\n",
         "the text is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - "
         "invalid literal"},
        {"hunter2", "the text is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - "
                    "invalid literal"},
        {"{\"enrollmentCode\": \"hunter2\u0001\"}",
         "the text is not valid JSON: parse error at line 1, column 28: syntax error while parsing value - invalid "
         "string: control character U+0001 (SOH) must be escaped to \\u0001"},
        {"{\"tamperProofingEnabled\": truehunter2}",
         "the text is not valid JSON: parse error at line 1, column 31: syntax error while parsing object - "
         "invalid literal; expected '}'"},
        {"{\"hunter2\": 1e400}", "the text is not valid JSON: number out of range at line 1, column 17"},
    };
    for (const auto& c : cases) {
        const auto decoded = SafeguardCoding::makeDecoder().decode<VantorSafeguardConfiguration>(c.text);
        ASSERT_FALSE(decoded.has_value()) << c.text;
        EXPECT_EQ(decoded.error().message, c.message) << c.text;
        EXPECT_EQ(decoded.error().message.find("hunter2"), std::string::npos) << c.text;
    }
}

TEST(SafeguardConfiguration, WebMonitoringLevelPrefersThisMachinesChoice) {
    struct Case {
        std::optional<std::map<std::string, std::string>> child;
        std::optional<std::map<std::string, std::string>> server;
        std::string_view level;
    };
    using Map = std::map<std::string, std::string>;
    const Case cases[] = {
        {Map{{"1001", "sites"}}, Map{{"1001", "off"}}, "sites"},
        {Map{{"1001", "off"}}, Map{{"1001", "sites"}}, "off"},
        {Map{{"1002", "off"}}, Map{{"1001", "off"}}, "off"},
        {std::nullopt, Map{{"1001", "sites"}}, "sites"},
        {std::nullopt, Map{{"1001", "OFF"}}, "sites"},
        {Map{{"1001", ""}}, Map{{"1001", "off"}}, "sites"},
        {Map{{"1001", "weird"}}, std::nullopt, "sites"},
        {std::nullopt, std::nullopt, "sites"},
    };
    for (const Case& c : cases) {
        VantorSafeguardConfiguration configuration;
        configuration.childWebMonitoring = c.child;
        configuration.serverWebMonitoring = c.server;
        EXPECT_EQ(configuration.webMonitoringLevel("1001"), c.level);
    }
}

}  // namespace
}  // namespace norvale::contracts
