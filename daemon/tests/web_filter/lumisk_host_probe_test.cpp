#include "web_filter/lumisk_host_probe.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../support/temporary_directory.hpp"

namespace norvale::daemon::lumisk_host_probe_test {
namespace {

namespace fs = std::filesystem;

class LumiskHostProbeTest : public ::testing::Test {
protected:
    LumiskHostProbeTest() {
        fs::permissions(folder.write("bin/norvale-vantor-mac-nmh", "#!/bin/sh\n"), fs::perms(0755));
        fs::permissions(folder.write("bin/not-executable", "#!/bin/sh\n"), fs::perms(0644));
        fs::create_directories(folder / "bin/a-folder");
        fs::create_symlink(folder / "bin/norvale-vantor-mac-nmh", folder / "bin/link-to-host");
        fs::create_symlink(folder / "bin/gone", folder / "bin/dangling");
    }

    std::string host(std::string_view name) const { return (folder / "bin" / name).string(); }

    // A manifest with `name` and `path` as given (raw JSON values).
    std::string manifest(std::string_view name, std::string_view path) const {
        return R"({"name":)" + std::string(name) + R"(,"description":"x","path":)" + std::string(path) +
               R"(,"type":"stdio","allowed_origins":[]})";
    }

    fs::path writeManifest(std::string_view text) const { return folder.write("manifest.json", text); }

    testing::TemporaryDirectory folder;
};

TEST_F(LumiskHostProbeTest, ANativeHostIsLaunchableOnlyFromAManifestNamingUsAndAnExecutable) {
    struct Case {
        std::string name;
        std::string text;
        bool launchable;
    };
    const std::string good = "\"" + host("norvale-vantor-mac-nmh") + "\"";
    const Case cases[] = {
        {"ours, absolute, executable", manifest(R"("com.norvale.lumisk")", good), true},
        {"executable anywhere (outside any container app)",
         R"({"path":)" + good + R"(,"name":"com.norvale.lumisk"})", true},
        {"through a link", manifest(R"("com.norvale.lumisk")", "\"" + host("link-to-host") + "\""), true},
        {"name in other letter case", manifest(R"("com.norvale.Lumisk")", good), false},
        {"another host's name", manifest(R"("com.example.host")", good), false},
        {"name not text", manifest("42", good), false},
        {"no name", R"({"path":)" + good + "}", false},
        {"relative path", manifest(R"("com.norvale.lumisk")", R"("bin/norvale-vantor-mac-nmh")"), false},
        {"path not text", manifest(R"("com.norvale.lumisk")", "[\"/bin/sh\"]"), false},
        {"no path", R"({"name":"com.norvale.lumisk"})", false},
        {"not executable", manifest(R"("com.norvale.lumisk")", "\"" + host("not-executable") + "\""), false},
        {"a folder", manifest(R"("com.norvale.lumisk")", "\"" + host("a-folder") + "\""), false},
        {"dangling link", manifest(R"("com.norvale.lumisk")", "\"" + host("dangling") + "\""), false},
        {"missing executable", manifest(R"("com.norvale.lumisk")", "\"" + host("missing") + "\""), false},
        {"a NUL inside the path",
         manifest(R"("com.norvale.lumisk")", "\"" + host("norvale-vantor-mac-nmh") + "\\u0000x\""), false},
        {"an array", "[" + manifest(R"("com.norvale.lumisk")", good) + "]", false},
        {"not JSON", "{\"name\":", false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacLumiskHostProbe::nativeHostIsLaunchable(writeManifest(c.text)), c.launchable) << c.name;
    }
    EXPECT_FALSE(MacLumiskHostProbe::nativeHostIsLaunchable(folder / "no-manifest.json"));
    EXPECT_FALSE(MacLumiskHostProbe::nativeHostIsLaunchable(folder / "bin"));
}

TEST_F(LumiskHostProbeTest, EachBrowserIsCheckedByItsOwnBridge) {
    const std::string ours = manifest(R"("com.norvale.lumisk")", "\"" + host("norvale-vantor-mac-nmh") + "\"");
    const fs::path goodManifest = folder.write("good.json", ours);
    const fs::path missing = folder / "missing";
    fs::create_directories(folder / "Norvale Lumisk.app");

    struct Case {
        std::string name;
        MacLumiskHostProbe probe;
        std::string browser;
        bool healthy;
    };
    const std::string app = (folder / "Norvale Lumisk.app").string();
    const MacLumiskHostProbe chromeOnly(app, goodManifest.string(), missing.string());
    const MacLumiskHostProbe braveOnly(missing.string(), missing.string(), goodManifest.string());
    const MacLumiskHostProbe nothing(missing.string(), missing.string(), missing.string());
    const MacLumiskHostProbe chromiumOnly(missing.string(), missing.string(), missing.string(), goodManifest.string());
    const MacLumiskHostProbe chromiumBroken(app, goodManifest.string(), goodManifest.string(), missing.string());
    const Case cases[] = {
        {"chrome", chromeOnly, "chrome", true},
        {"chrome between blanks and in capitals", chromeOnly, " Chrome \n", true},
        {"brave reads its own manifest", chromeOnly, "brave", false},
        {"brave", braveOnly, "Brave", true},
        {"chrome reads its own manifest", braveOnly, "chrome", false},
        {"chrome through Chromium's manifest alone", chromiumOnly, "chrome", true},
        {"brave does not read Chromium's manifest", chromiumOnly, "brave", false},
        {"chrome's manifest is enough without Chromium's", chromiumBroken, "chrome", true},
        {"safari with its app", chromeOnly, "safari", true},
        {"safari without it", braveOnly, "SAFARI", false},
        {"firefox", nothing, "firefox", true},
        {"edge", nothing, "edge", true},
        {"no name", nothing, "", true},
        {"an unknown name", nothing, "chromium", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.probe.isHealthy(c.browser), c.healthy) << c.name;
}

TEST(LumiskHostProbeSettingsTest, TheDaemonsProbeTakesItsPathsFromTheSettings) {
    MonitoringOptions options;
    options.lumiskContainingAppPath = "/opt/norvale/Norvale Lumisk.app";
    options.lumiskChromeNativeHostManifestPath = "/etc/chromium/native-messaging-hosts/com.norvale.lumisk.json";
    const auto probe = MacLumiskHostProbe::fromOptions(options);
    EXPECT_EQ(probe.containingAppPath(), "/opt/norvale/Norvale Lumisk.app");
    EXPECT_EQ(probe.chromeNativeHostManifestPath(), "/etc/chromium/native-messaging-hosts/com.norvale.lumisk.json");
    EXPECT_EQ(probe.braveNativeHostManifestPath(), contracts::LumiskNativeMessaging::braveManifestPath);
    EXPECT_EQ(probe.chromiumManifestPath(), "/etc/chromium/native-messaging-hosts/com.norvale.lumisk.json");
}

}  // namespace
}  // namespace norvale::daemon::lumisk_host_probe_test
