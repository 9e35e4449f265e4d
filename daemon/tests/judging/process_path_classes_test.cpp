// Own programs, operating-system components and trusted install locations.

#include "judging/process_path_classes.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

struct PathClassCase {
    const char* path;
    bool osComponent;
    bool trusted;
};

class PathClassTest : public ::testing::TestWithParam<PathClassCase> {};

TEST_P(PathClassTest, ClassesTheStandardizedPath) {
    const auto& [path, osComponent, trusted] = GetParam();
    EXPECT_EQ(isOsComponent(std::string(path)), osComponent) << path;
    EXPECT_EQ(isTrustedInstallLocation(std::string(path)), trusted) << path;
    // A path the process may not be running is in neither class.
    EXPECT_FALSE(isOsComponent(std::string(path), false)) << path;
    EXPECT_FALSE(isTrustedInstallLocation(std::string(path), false)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathClassTest,
    ::testing::Values(
        // A system app's own executable is trusted but no component; what lies beside it is one.
        PathClassCase{"/System/Applications/Mail.app/Contents/MacOS/Mail", false, true},
        PathClassCase{"/System/Applications/Mail.app/Contents/Frameworks/Helper", true, true},
        PathClassCase{"/System/Applications/Utilities", false, true},
        PathClassCase{"/System/Volumes/Preboot/Cryptexes/App/System/Applications/Safari.app/Contents/XPCServices/x",
                      true, true},
        PathClassCase{"/usr/libexec/gnome-session-binary", true, true},
        PathClassCase{"/System/Cryptexes/App/usr/bin/tool", true, true},
        PathClassCase{"/System/Volumes/Preboot/Cryptexes/Incoming/OS/usr/lib/dyld", true, true},
        PathClassCase{"/usr/bin/bash", true, true}, PathClassCase{"/bin/sh", true, true},
        PathClassCase{"/usr/lib/firefox-esr/firefox-esr", true, true},
        PathClassCase{"/Applications/Game.app/Contents/MacOS/Game", false, true},
        // The places this system's packages install programs.
        PathClassCase{"/usr/share/code/code", false, true}, PathClassCase{"/usr/games/sl", false, true},
        PathClassCase{"/opt/google/chrome/chrome", false, true}, PathClassCase{"/snap/bin/app", false, true},
        PathClassCase{"/var/lib/flatpak/app/x/current", false, true},
        PathClassCase{"/home/kid/Downloads/tool", false, false}, PathClassCase{"/usr/local/bin/tool", false, false},
        PathClassCase{"/tmp/tool", false, false},
        // Standardized first: dot segments cannot climb out of a root, nor into one.
        PathClassCase{"/usr/bin/../../tmp/tool", false, false}, PathClassCase{"/tmp/../usr/bin/tool", true, true},
        PathClassCase{"/usr/./bin//tool", true, true},
        // Case matters, as it does for the file system.
        PathClassCase{"/USR/BIN/tool", false, false}, PathClassCase{"", false, false}));

TEST(PathClassTest, AnAbsentPathIsInNoClass) {
    EXPECT_FALSE(isOsComponent(std::nullopt));
    EXPECT_FALSE(isTrustedInstallLocation(std::nullopt));
}

TEST(OwnProcessRootsTest, OwnsWhatLiesUnderTheDataRootOrTheContainingAppButNotTheLogFolder) {
    MonitoringOptions options;
    options.dataRootPath = "/var/lib/norvale/./";
    options.lumiskContainingAppPath = "/Applications/Norvale Lumisk.app/";
    const OwnProcessRoots roots(options);
    const std::pair<const char*, bool> cases[] = {
        {"/var/lib/norvale/bin/norvale-vantor-em", true},
        {"/var/lib/norvale/libexec/../bin/helper", true},
        {"/Applications/Norvale Lumisk.app/Contents/MacOS/host", true},
        {"/var/lib/norvaleX/bin/tool", false},  // a sibling whose name merely begins the same
        {"/Applications/Norvale Lumisk.apps/x", false},
        {"/var/lib/norvale/logs/em/tool", false},  // anyone may write there
        {"/var/lib/norvale/bin/../logs/tool", false},
        {"/var/lib/norvale", false},
        {"/usr/bin/bash", false},
        {"", false},
    };
    for (const auto& [path, own] : cases) {
        EXPECT_EQ(roots.isVantorOwn(std::string(path)), own) << path;
        EXPECT_FALSE(roots.isVantorOwn(std::string(path), false)) << path;
    }
    EXPECT_FALSE(roots.isVantorOwn(std::nullopt));
}

TEST(OwnProcessRootsTest, EmptyOrRootSettingsOwnNothing) {
    MonitoringOptions options;
    options.dataRootPath = "/";
    options.lumiskContainingAppPath = "";
    const OwnProcessRoots roots(options);
    EXPECT_FALSE(roots.isVantorOwn(std::string("/usr/bin/bash")));
    EXPECT_FALSE(roots.isVantorOwn(std::string("/tool")));
}

}  // namespace
}  // namespace norvale::daemon
