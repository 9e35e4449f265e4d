#include "model/browser_lumisk_profile.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "norvale/contracts/lumisk_browser_policy.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::app {
namespace {

std::string forcelistPolicy(std::string_view entry) {
    return R"({"ExtensionInstallForcelist": [")" + std::string(entry) + R"("]})";
}

class LumiskRecordingOpener final : public UrlOpener {
public:
    void open(const std::string& url, Done done) override {
        urls.push_back(url);
        if (done) done();
    }
    std::vector<std::string> urls;
};

TEST(BrowserLumiskProfile, InstalledOnlyWhenTheDecidingPolicyFilePinsTheExtension) {
    const platform::testing::TemporaryFolder folder;
    const auto policies = folder / "managed";
    const auto pinned = contracts::LumiskBrowserPolicy::pinnedForcelistEntry;
    EXPECT_FALSE(BrowserLumiskProfile::isInstalled(policies));  // no folder
    EXPECT_FALSE(BrowserLumiskProfile::isInstalled(""));       // a browser without one

    folder.write("managed/10-other.json", R"({"HomepageLocation": "https://example.org"})");
    folder.write("managed/20-norvale.json", forcelistPolicy("abcdefghijklmnopabcdefghijklmnop;https://x.test/u"));
    EXPECT_FALSE(BrowserLumiskProfile::isInstalled(policies));

    // Of two files with a force-install list, the later in name order decides.
    folder.write("managed/05-early.json", forcelistPolicy(pinned));
    EXPECT_FALSE(BrowserLumiskProfile::isInstalled(policies));
    folder.write("managed/30-late.json", forcelistPolicy(pinned));
    EXPECT_TRUE(BrowserLumiskProfile::isInstalled(policies));
}

TEST(BrowserLumiskProfile, TheBrowsersFoldersAndTheInstalledFileAreTheFixedOnes) {
    EXPECT_EQ(BrowserLumiskProfile::chromeManagedPreferences(), "/etc/opt/chrome/policies/managed");
    EXPECT_EQ(BrowserLumiskProfile::braveManagedPreferences(), "/etc/brave/policies/managed");
    EXPECT_EQ(BrowserLumiskProfile::installedPath(),
              "/Library/Application Support/Norvale/Lumisk/Norvale-Lumisk.mobileconfig");
}

TEST(BrowserLumiskProfile, OpensThePolicyFileAsAnEscapedFileUrl) {
    LumiskRecordingOpener opener;
    BrowserLumiskProfile::openForApproval(opener);
    BrowserLumiskProfile::openForApproval(opener, "/tmp/a b/#1?x=%.json");
    BrowserLumiskProfile::openForApproval(opener, "relative/policy.json");  // never opened
    EXPECT_EQ(opener.urls, (std::vector<std::string>{
                               "file:///Library/Application%20Support/Norvale/Lumisk/Norvale-Lumisk.mobileconfig",
                               "file:///tmp/a%20b/%231%3Fx%3D%25.json",
                           }));
    EXPECT_EQ(BrowserLumiskProfile::fileUrl("/t/\xC3\xA9-_.~"), "file:///t/%C3%A9-_.~");
}

TEST(LumiskScreenExit, ReportsTheBrowsersOnceWhenTheStepIsLeftForwardOrTheAppQuitsOnIt) {
    ASSERT_EQ(LumiskScreenExit::step(), 5);
    int checks = 0;
    const LumiskScreenExit::BrowserCheck browsers = [&checks] {
        ++checks;
        return std::pair{true, false};
    };

    LumiskScreenExit exit;
    EXPECT_EQ(exit.onStepChange(5, 4, browsers), std::nullopt);  // backward
    EXPECT_EQ(exit.onStepChange(4, 5, browsers), std::nullopt);  // arriving
    EXPECT_EQ(exit.onStepChange(5, 7, browsers), std::nullopt);  // not to the step after it
    EXPECT_EQ(exit.onQuit(6, browsers), std::nullopt);           // quitting elsewhere
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(exit.sent);

    EXPECT_EQ(exit.onStepChange(5, 6, browsers), "a-lk-c1-b0");
    EXPECT_TRUE(exit.sent);
    EXPECT_EQ(exit.onStepChange(5, 6, browsers), std::nullopt);
    EXPECT_EQ(exit.onQuit(5, browsers), std::nullopt);
    EXPECT_EQ(checks, 1);

    LumiskScreenExit quitting;
    EXPECT_EQ(quitting.onQuit(5, [] { return std::pair{false, true}; }), "a-lk-c0-b1");
    EXPECT_TRUE(quitting.sent);
}

}  // namespace
}  // namespace norvale::app
