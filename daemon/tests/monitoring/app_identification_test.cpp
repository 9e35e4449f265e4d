#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"
#include "watching/app_policy_normalization.hpp"
#include "monitoring/bundle_identifier_resolver.hpp"
#include "monitoring/host_app_resolver.hpp"
#include "monitoring/info_plist.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;

std::string plistDeclaring(std::string_view key, std::string_view value) {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleName</key>
  <string>Example</string>
  <key>LSMinimumSystemVersion</key>
  <array><string>12.0</string></array>
  <key>)") + std::string(key) + "</key>\n  <string>" + std::string(value) + "</string>\n</dict>\n</plist>\n";
}

TEST(AppPolicyNormalization, NamesLoseOneSuffixAfterTrimmingAndLowerCasing) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Safari.app\n", "safari"}, {"Setup.EXE", "setup"}, {"a.app.exe", "a.app"}, {"x.app.bundle", "x.app"},
        {".app", ""},                 {"zsh", "zsh"},         {"Plug.Bundle", "plug"}, {"ÄPFEL.App", "äpfel"}};
    for (const auto& [raw, expected] : cases) EXPECT_EQ(AppPolicyNormalization::normalize(raw), expected) << raw;

    EXPECT_EQ(AppPolicyNormalization::appName("/Applications/Mail.app/Contents/MacOS/Mail"), "mail");
    EXPECT_EQ(AppPolicyNormalization::appName("/Applications/Example.app/"), "example");
    EXPECT_EQ(AppPolicyNormalization::appName("Tool.exe"), "tool");
}

TEST(AppPolicyNormalization, ExecutablePathsLoseTheirDotSegments) {
    EXPECT_EQ(AppPolicyNormalization::normalizeExecutablePath(std::nullopt), std::nullopt);
    EXPECT_EQ(AppPolicyNormalization::normalizeExecutablePath(std::string()), std::nullopt);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/./b/../c/", "/a/c"}, {"/..", "/"}, {"//usr//bin/x", "/usr/bin/x"}, {"/usr/bin/x", "/usr/bin/x"},
        {"a/../../b", "../b"}};
    for (const auto& [raw, expected] : cases) {
        EXPECT_EQ(AppPolicyNormalization::normalizeExecutablePath(raw), expected) << raw;
    }
}

TEST(InfoPlist, ReadsOneTextOfTheTopLevelDictionary) {
    using InfoPlist::textValueInDocument;
    EXPECT_EQ(textValueInDocument(plistDeclaring("CFBundleExecutable", "Example"), "CFBundleExecutable"), "Example");
    EXPECT_EQ(textValueInDocument(plistDeclaring("CFBundleExecutable", "A &amp; B"), "CFBundleExecutable"), "A & B");
    EXPECT_EQ(textValueInDocument(plistDeclaring("CFBundleExecutable", "<![CDATA[<x>]]>"), "CFBundleExecutable"),
              "<x>");
    EXPECT_EQ(textValueInDocument(plistDeclaring("CFBundleExecutable", "Example"), "CFBundleIdentifier"), std::nullopt);

    const std::vector<std::string> unreadable = {
        "",
        "not xml at all",
        std::string("bplist00\xd1\x01\x02", 11),
        R"(<plist><array><string>x</string></array></plist>)",
        R"(<dict><key>K</key><string>v</string></dict>)",
        R"(<plist><dict><key>K</key><integer>4</integer></dict></plist>)",
        R"(<plist><dict><key>K</key></dict></plist>)",
        R"(<plist><dict><string>K</string><string>v</string></dict></plist>)",
        R"(<plist><dict><key>K</key><string>v</string>)",
    };
    for (const auto& document : unreadable) EXPECT_EQ(textValueInDocument(document, "K"), std::nullopt) << document;
}

class AppBundlesTest : public ::testing::Test {
protected:
    // An app bundle below the test's folder with the given Info.plist contents; returns its path.
    std::string bundle(const std::string& relative, const std::optional<std::string>& infoPlist) {
        const fs::path path = folder / relative;
        fs::create_directories(path / "Contents/MacOS");
        if (infoPlist) folder.write(fs::path(relative) / "Contents/Info.plist", *infoPlist);
        return path.string();
    }

    testing::TemporaryDirectory folder;
};

TEST_F(AppBundlesTest, HelperMapsToTheOutermostAppsDeclaredExecutable) {
    const std::string outer = bundle("Applications/Example.app", plistDeclaring("CFBundleExecutable", " Example\n"));
    bundle("Applications/Example.app/Contents/Frameworks/Example Helper.app", plistDeclaring("CFBundleExecutable", "H"));
    OutermostAppBundleHostResolver resolver;
    EXPECT_EQ(resolver.hostExecutablePath(outer + "/Contents/Frameworks/Example Helper.app/Contents/MacOS/Example Helper"),
              outer + "/Contents/MacOS/Example");
    // The host itself, in any letter case, has no host.
    EXPECT_EQ(resolver.hostExecutablePath(outer + "/Contents/MacOS/Example"), std::nullopt);
    std::string shouted = outer + "/CONTENTS/MACOS/EXAMPLE";
    EXPECT_EQ(resolver.hostExecutablePath(shouted), std::nullopt);
    EXPECT_EQ(resolver.hostExecutablePath(folder.path().string() + "/bin/tool"), std::nullopt);
}

TEST_F(AppBundlesTest, UnusableDeclarationsFallBackToTheFolderName) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> bundles = {
        {"Big.app", plistDeclaring("CFBundleExecutable", "Big") + std::string(2 * 1024 * 1024, ' ')},
        {"Slash.app", plistDeclaring("CFBundleExecutable", "../../tmp/x")},
        {"Dot.app", plistDeclaring("CFBundleExecutable", ".")},
        {"DotDot.app", plistDeclaring("CFBundleExecutable", "..")},
        {"Blank.app", plistDeclaring("CFBundleExecutable", "  ")},
        {"Missing.app", std::nullopt},
        {"Binary.app", std::string("bplist00\xd1\x01\x02", 11)},
    };
    OutermostAppBundleHostResolver resolver;
    for (const auto& [name, plist] : bundles) {
        const std::string path = bundle(name, plist);
        EXPECT_EQ(OutermostAppBundleHostResolver::declaredExecutable(path), std::nullopt) << name;
        EXPECT_EQ(resolver.hostExecutablePath(path + "/Contents/Helpers/tool"),
                  path + "/Contents/MacOS/" + name.substr(0, name.size() - 4));
    }
}

TEST_F(AppBundlesTest, InfoPlistThatIsAFifoOrALinkGivesNothingAtOnce) {
    const std::string fifoBundle = bundle("Fifo.app", std::nullopt);
    ASSERT_EQ(::mkfifo((fs::path(fifoBundle) / "Contents/Info.plist").c_str(), 0600), 0);
    EXPECT_EQ(OutermostAppBundleHostResolver::declaredExecutable(fifoBundle), std::nullopt);
    EXPECT_EQ(InfoPlistBundleIdentifierResolver::infoPlistIdentifier(fifoBundle), std::nullopt);

    const fs::path real = folder.write("real.plist", plistDeclaring("CFBundleExecutable", "Real"));
    const std::string linkBundle = bundle("Link.app", std::nullopt);
    fs::create_symlink(real, fs::path(linkBundle) / "Contents/Info.plist");
    EXPECT_EQ(OutermostAppBundleHostResolver::declaredExecutable(linkBundle), std::nullopt);
}

// A child's Info.plist that nests past what a property list may is never parsed: it reads as no
// value, which the resolvers remember, so the log says so once for the bundle.
TEST_F(AppBundlesTest, AnInfoPlistNestedPastTheBoundIsNeverParsedAndSaidOnce) {
    std::string nested = plistDeclaring("CFBundleIdentifier", "com.apple.Safari");
    std::string deep;
    deep.reserve(60'000 * 15);
    for (int i = 0; i < 60'000; ++i) deep += "<array>";
    for (int i = 0; i < 60'000; ++i) deep += "</array>";
    nested.insert(nested.find("</dict>"), "<key>Deep</key>" + deep);
    ASSERT_LE(nested.size(), InfoPlist::maxBytes);
    const std::string app = bundle("Safari.app", nested);

    platform::CapturingLogSink log;
    platform::setDefaultLogSink(&log);
    InfoPlistBundleIdentifierResolver identifiers;
    OutermostAppBundleHostResolver hosts;
    for (int call = 0; call < 3; ++call) {
        EXPECT_EQ(identifiers.bundleIdentifier(9, app + "/Contents/MacOS/Safari"), std::nullopt);
        EXPECT_EQ(hosts.hostExecutablePath(app + "/Contents/Helpers/tool"), app + "/Contents/MacOS/Safari");
    }
    platform::setDefaultLogSink(nullptr);
    const auto lines = log.messages("orchestrator");
    ASSERT_EQ(lines.size(), 2u) << "once for each resolver";
    EXPECT_EQ(lines[0], "Read " + app + "/Contents/Info.plist as unreadable: the property list nests deeper than 128 levels.");
}

TEST(OutermostAppBundle, FirstAppComponentBeforeTheLastWins) {
    using R = OutermostAppBundleHostResolver;
    EXPECT_EQ(R::outermostAppBundle("/Applications/A.app/Contents/Frameworks/B.app/Contents/MacOS/B"),
              "/Applications/A.app");
    EXPECT_EQ(R::outermostAppBundle("/Applications/X.APP/Contents/MacOS/X"), "/Applications/X.APP");
    EXPECT_EQ(R::outermostAppBundle("/Applications/./A.app/../B.app/Contents/MacOS/B"), "/Applications/B.app");
    EXPECT_EQ(R::outermostAppBundle("/tmp/tool.app"), std::nullopt);
    EXPECT_EQ(R::outermostAppBundle("/tmp/.app/x"), std::nullopt);
    EXPECT_EQ(R::outermostAppBundle("/x"), std::nullopt);
}

TEST(OutermostAppBundleCache, IsEmptiedWhenFullAndHoldsAtLeastOneBundle) {
    std::vector<std::string> looked;
    auto lookup = [&](const std::string& bundle) {
        looked.push_back(bundle);
        return std::optional<std::string>("Main");
    };
    OutermostAppBundleHostResolver one(1, lookup);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(one.hostExecutablePath("/Applications/A.app/Contents/Helpers/h"), "/Applications/A.app/Contents/MacOS/Main");
        EXPECT_EQ(one.hostExecutablePath("/Applications/B.app/Contents/Helpers/h"), "/Applications/B.app/Contents/MacOS/Main");
    }
    EXPECT_EQ(looked, (std::vector<std::string>{"/Applications/A.app", "/Applications/B.app", "/Applications/A.app",
                                                "/Applications/B.app"}));
    EXPECT_EQ(one.cachedBundleCount(), 1u);

    for (const std::int64_t capacity : {0, -5}) EXPECT_EQ(OutermostAppBundleHostResolver(capacity).capacity(), 1u);

    looked.clear();
    OutermostAppBundleHostResolver two(2, lookup);
    two.hostExecutablePath("/Applications/A.app/Contents/Helpers/h");
    two.hostExecutablePath("/Applications/A.app/Contents/Helpers/other");
    two.hostExecutablePath("/Applications/B.app/Contents/Helpers/h");
    EXPECT_EQ(looked.size(), 2u);
    EXPECT_EQ(two.cachedBundleCount(), 2u);
}

TEST(BundleIdentifierResolver, EnclosingBundleIsTheInnermostExactAppFolder) {
    using R = InfoPlistBundleIdentifierResolver;
    EXPECT_EQ(R::enclosingAppBundle("/Applications/Example.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper"),
              "/Applications/Example.app/Contents/Frameworks/Helper.app");
    EXPECT_EQ(R::enclosingAppBundle("/Applications/Example.app"), "/Applications/Example.app");
    EXPECT_EQ(R::enclosingAppBundle("/Applications/Example.APP/Contents/MacOS/Example"), std::nullopt);
    EXPECT_EQ(R::enclosingAppBundle("/usr/bin/tool"), std::nullopt);
    EXPECT_EQ(R::enclosingAppBundle("/"), std::nullopt);
}

TEST_F(AppBundlesTest, BundleIdentifierComesFromTheInfoPlistAndIsRemembered) {
    const std::string app = bundle("Example.app", plistDeclaring("CFBundleIdentifier", "com.example.app"));
    bundle("Empty.app", plistDeclaring("CFBundleIdentifier", ""));
    InfoPlistBundleIdentifierResolver resolver;
    EXPECT_EQ(resolver.bundleIdentifier(7, app + "/Contents/MacOS/Example"), "com.example.app");
    EXPECT_EQ(resolver.bundleIdentifier(7, folder.path().string() + "/Empty.app/Contents/MacOS/E"), std::nullopt);
    EXPECT_EQ(resolver.bundleIdentifier(7, std::nullopt), std::nullopt);
    EXPECT_EQ(resolver.bundleIdentifier(7, std::string()), std::nullopt);
    EXPECT_EQ(resolver.cachedPathCount(), 2u);
}

TEST(BundleIdentifierResolver, AnswersIncludingNoneAreCachedByPathWithinTheBound) {
    std::vector<std::string> looked;
    InfoPlistBundleIdentifierResolver resolver(
        {},
        [&](const std::string& bundle) {
            looked.push_back(bundle);
            return std::optional<std::string>("id." + bundle);
        },
        2);
    EXPECT_EQ(resolver.bundleIdentifier(1, std::string("/usr/bin/tool")), std::nullopt);
    EXPECT_EQ(resolver.bundleIdentifier(1, std::string("/usr/bin/tool")), std::nullopt);
    EXPECT_EQ(resolver.cachedPathCount(), 1u);
    EXPECT_EQ(resolver.bundleIdentifier(1, std::string("/A.app/Contents/MacOS/A")), "id./A.app");
    EXPECT_EQ(resolver.bundleIdentifier(2, std::string("/A.app/Contents/MacOS/A")), "id./A.app");
    EXPECT_EQ(looked.size(), 1u);
    // A third path does not fit: the cache starts over with it.
    EXPECT_EQ(resolver.bundleIdentifier(3, std::string("/B.app/Contents/MacOS/B")), "id./B.app");
    EXPECT_EQ(resolver.cachedPathCount(), 1u);
    EXPECT_EQ(resolver.bundleIdentifier(1, std::string("/A.app/Contents/MacOS/A")), "id./A.app");
    EXPECT_EQ(looked.size(), 3u);
}

TEST(BundleIdentifierResolver, RunningApplicationAnswersFirstAndIsNotCached) {
    int bundleLookups = 0;
    InfoPlistBundleIdentifierResolver resolver(
        [](std::int64_t pid) { return pid == 42 ? std::optional<std::string>("com.running") : std::optional<std::string>(""); },
        [&](const std::string&) {
            ++bundleLookups;
            return std::optional<std::string>("com.bundle");
        });
    EXPECT_EQ(resolver.bundleIdentifier(42, std::string("/A.app/Contents/MacOS/A")), "com.running");
    EXPECT_EQ(resolver.cachedPathCount(), 0u);
    EXPECT_EQ(resolver.bundleIdentifier(43, std::string("/A.app/Contents/MacOS/A")), "com.bundle");
    EXPECT_EQ(bundleLookups, 1);
}

// Both resolvers are shared by the orchestrator and other tasks: many threads looking up the same
// and different paths all get the answers a single thread would.
TEST_F(AppBundlesTest, ResolversGiveTheSameAnswersToConcurrentCallers) {
    std::vector<std::string> apps;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "App" + std::to_string(i);
        std::string plist = plistDeclaring("CFBundleExecutable", "Main" + std::to_string(i));
        plist.insert(plist.find("</dict>"), "<key>CFBundleIdentifier</key><string>com.example." + name + "</string>\n");
        apps.push_back(bundle(name + ".app", plist));
    }
    InfoPlistBundleIdentifierResolver identifiers({}, {}, 4);
    OutermostAppBundleHostResolver hosts(3);

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const std::size_t i = static_cast<std::size_t>(t + round) % apps.size();
                const std::string helper = apps[i] + "/Contents/Helpers/helper" + std::to_string(round % 5);
                if (identifiers.bundleIdentifier(round, helper) != "com.example.App" + std::to_string(i)) ++wrong;
                if (hosts.hostExecutablePath(helper) != apps[i] + "/Contents/MacOS/Main" + std::to_string(i)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_LE(identifiers.cachedPathCount(), 4u);
    EXPECT_LE(hosts.cachedBundleCount(), 3u);
}

}  // namespace
}  // namespace norvale::daemon
