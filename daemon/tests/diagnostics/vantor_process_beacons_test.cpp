#include "beacon/vantor_process_beacons.hpp"

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace Beacons = VantorProcessBeacons;
using Outcome = VantorBeaconState::StartOutcome;

TEST(VantorProcessBeacons, StartHeartbeatAndWatchdogCodes) {
    EXPECT_EQ(Beacons::up(Outcome{true, 3, true, std::nullopt, 45}), "v-up-x1-r3-w45");
    EXPECT_EQ(Beacons::up(Outcome{false, 1, true, std::nullopt, std::nullopt}), "v-up-x0-r1");
    EXPECT_EQ(Beacons::heartbeat(true, 2, true), "v-hb-p1-k2-em1");
    const struct {
        std::int64_t accounts;
        const char* code;
    } cases[] = {{0, "v-hb-p0-k0-em0"}, {1, "v-hb-p0-k1-em0"}, {3, "v-hb-p0-k3-em0"}, {7, "v-hb-p0-k3-em0"}};
    for (const auto& c : cases) EXPECT_EQ(Beacons::heartbeat(false, c.accounts, false), c.code);
    EXPECT_EQ(Beacons::watchdog(45), "v-wd-45");
}

TEST(VantorProcessBeacons, EnvironmentCodeSanitisesEachPart) {
    const Beacons::Environment environment{"14.5.0", "arm64", "Mac14,2", "zh-Hans_CN", "e"};
    EXPECT_EQ(environment.code(), "v-env-m14.5.0-aarm64-hMac142-lzh_Hans_CN-sipe");
    EXPECT_EQ((Beacons::Environment{"6.1.0", "x64", "q", "n", ""}).code(), "v-env-m6.1.0-ax64-hq-ln-sip");
}

TEST(VantorProcessBeacons, KernelReleaseAndMachineName) {
    const struct {
        const char* release;
        const char* version;
    } releases[] = {{"6.1.0-18-amd64", "6.1.0"}, {"6.18.44-fc-v1607", "6.18.44"}, {"5.10", "5.10.0"},
                    {"6", "6.0.0"},                {"6.1-rc2", "6.1.0"},              {"weird", "0.0.0"}};
    for (const auto& r : releases) EXPECT_EQ(Beacons::osVersionFromRelease(r.release), r.version) << r.release;
    EXPECT_EQ(Beacons::archFromMachine("x86_64"), "x64");
    EXPECT_EQ(Beacons::archFromMachine("aarch64"), "aarch64");
}

TEST(VantorProcessBeacons, LocaleFromTheSystemSettings) {
    testing::TemporaryDirectory root;
    const struct {
        const char* contents;
        const char* locale;
    } cases[] = {
        {"LANG=en_US.UTF-8\n", "en_US"},
        {"# set by the installer\nLANGUAGE=de\nLANG=\"de_CH.UTF-8@euro\"\n", "de_CH"},
        {"export LANG='C.UTF-8'\n", "C"},
        {"LANG=\n", "0"},
        {"LC_ALL=fr_FR.UTF-8\n", "n"},
        {"", "n"},
        {"LANG en_US\n", "q"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Beacons::localeFromSettings(root.write("locale", c.contents)), c.locale) << c.contents;
    }
    EXPECT_EQ(Beacons::localeFromSettings(root / "missing"), "n");
    std::filesystem::create_directory(root / "folder");
    EXPECT_EQ(Beacons::localeFromSettings(root / "folder"), "q");
}

TEST(VantorProcessBeacons, CurrentEnvironmentReadsEachSourceOnce) {
    testing::TemporaryDirectory root;
    const auto product = root.write("product_name", "Standard PC (Q35 + ICH9, 2009)\n");
    const auto locale = root.write("locale", "LANG=en_GB.UTF-8\n");
    const auto environment = Beacons::Environment::current("enabled", product, locale);
    EXPECT_EQ(environment.model, "Standard PC (Q35 + ICH9, 2009)");
    EXPECT_EQ(environment.locale, "en_GB");
    EXPECT_EQ(environment.sip, "e");
    EXPECT_FALSE(environment.osVersion.empty());
    EXPECT_NE(environment.arch, "x86_64");
    EXPECT_EQ(environment.code().substr(0, 7), "v-env-m");

    const auto unreadable = Beacons::Environment::current("", root / "none", root / "none");
    EXPECT_EQ(unreadable.model, "q");
    EXPECT_EQ(unreadable.locale, "n");
    EXPECT_EQ(unreadable.sip, "");
}

TEST(VantorProcessBeacons, BootIdFromTheKernelsBootTime) {
    testing::TemporaryDirectory root;
    EXPECT_EQ(Beacons::bootId(root.write("stat", "cpu  1 2 3\nintr 5\nbtime 1772352000\nprocesses 9\n")), 1772352000);
    EXPECT_EQ(Beacons::bootId(root.write("stat", "cpu  1 2 3\nbtime soon\n")), 0);
    EXPECT_EQ(Beacons::bootId(root.write("stat", "cpu  1 2 3\n")), 0);
    EXPECT_EQ(Beacons::bootId(root / "missing"), 0);
    EXPECT_GT(Beacons::bootId(), 0);
}

}  // namespace
}  // namespace norvale::daemon
