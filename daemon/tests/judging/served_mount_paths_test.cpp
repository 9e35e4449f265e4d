// The guard's questions about paths a child names, asked beside a file system whose server the child
// stopped: each is answered at once, and what lies there counts as what cannot be read.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "judging/child_write_access.hpp"
#include "monitoring/info_plist.hpp"
#include "norvale/platform/testing/served_mount.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "watching/proc_process_lookup.hpp"

namespace norvale::daemon::served_mount_paths_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the child serves at "mnt" of its home: a wine prefix's registry files, a program and an app
// bundle's Info.plist.
struct ServedHome {
    fs::path home;
    fs::path mounted;
};

struct ServedCase {
    const char* name;
    std::function<::testing::AssertionResult(const ServedHome&)> check;
};

::testing::AssertionResult holds(bool condition) {
    return condition ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
}

constexpr std::uint32_t someone = 65534;

const std::vector<ServedCase> servedCases = {
    {"a program on the mount is not found writable by the child",
     [](const ServedHome& at) {
         const FileSystemChildWriteAccess access;
         return holds(!access.forAccount(someone)(at.mounted.string() + "/program"));
     }},
    {"a program below a missing folder of the mount is not found writable by the child",
     [](const ServedHome& at) {
         const FileSystemChildWriteAccess access;
         return holds(!access.forAccount(someone)(at.mounted.string() + "/gone/program"));
     }},
    {"a bundle's Info.plist on the mount reads as none",
     [](const ServedHome& at) {
         return holds(!InfoPlist::textValue(InfoPlist::pathInBundle((at.mounted / "Game.app").string()),
                                            "CFBundleIdentifier"));
     }},
};

// What the guard reads as the process finds it: the registry of its wine prefix.
const std::vector<ServedCase> asTheProcessFindsIt = {
    {"a wine prefix's registry on the mount reads as unreadable, as the process finds it",
     [](const ServedHome& at) {
         const ProcProcessInspector inspector;
         for (const char* file : {"user.reg", "system.reg"}) {
             const auto text = inspector.readFileAsFound(::getpid(), (at.mounted / "prefix" / file).string(), 1 << 20);
             if (text) return ::testing::AssertionFailure() << file << " read as " << (text->found ? "found" : "missing");
         }
         return ::testing::AssertionSuccess();
     }},
};

void answersBesideAStoppedServer(const std::vector<ServedCase>& cases) {
    const platform::testing::TemporaryFolder folder;
    const ServedHome at{.home = folder / "home", .mounted = folder / "home/mnt"};
    const fs::path source = folder / "source";
    fs::create_directories(source / "prefix");
    fs::create_directories(source / "Game.app/Contents");
    fs::create_directories(at.mounted);
    std::ofstream(source / "prefix/user.reg") << "[Software\\\\Wine\\\\DllOverrides]\n";
    std::ofstream(source / "prefix/system.reg") << "WINE REGISTRY Version 2\n";
    std::ofstream(source / "Game.app/Contents/Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>com.example.game</string></dict></plist>";
    std::ofstream(source / "program") << "#!/bin/sh\n";
    auto served = platform::testing::ServedMount::mount(source, at.mounted);
    ASSERT_TRUE(served) << served.error();
    for (const ServedCase& one : cases) {
        (*served)->stop();
        ::testing::AssertionResult result = ::testing::AssertionSuccess();
        const bool finished = platform::testing::finishesWithin(
            5s, [&] { result = one.check(at); }, [&] { (*served)->resume(); });
        EXPECT_TRUE(finished) << one.name << ": waited on the stopped server";
        EXPECT_TRUE(result) << one.name;
    }
}

TEST(ServedMountPathsTest, TheGuardsQuestionsAreAnsweredAtOnceAndWhatLiesThereCountsAsUnreadable) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    platform::testing::expectInOwnMountNamespace([] { answersBesideAStoppedServer(servedCases); });
}

TEST(ServedMountPathsTest, WhatTheProcessFindsOnTheMountReadsAsUnreadableAtOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    platform::testing::expectInOwnMountNamespace([] { answersBesideAStoppedServer(asTheProcessFindsIt); });
}

}  // namespace
}  // namespace norvale::daemon::served_mount_paths_test
