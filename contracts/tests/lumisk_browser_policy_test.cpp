#include "norvale/contracts/lumisk_browser_policy.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::contracts {
namespace {

namespace Policy = LumiskBrowserPolicy;

std::string forcelist(std::string_view entries) {
    return std::string(R"({"ExtensionInstallForcelist": [)") + std::string(entries) + "]}";
}

const std::string kPinned = "\"" + std::string(Policy::pinnedForcelistEntry) + "\"";

TEST(LumiskBrowserPolicy, ForcedOnlyByTheExactPinnedEntryInAList) {
    EXPECT_EQ(Policy::pinnedForcelistEntry.find(';'), 32u);
    struct Case {
        std::optional<std::string> text;
        bool forced;
    };
    const Case cases[] = {
        {forcelist(R"("aaaabbbbccccddddeeeeffffgggghhhh;https://example.org/u", )" + kPinned), true},
        {forcelist(kPinned.substr(0, kPinned.size() - 1) + " \", 7"), false},
        {forcelist(R"("LMNKHGJIDCBAPONMLKJIHGFEDCBAPONE;https://clients2.google.com/service/update2/crx")"), false},
        {R"({"ExtensionInstallForcelist": )" + kPinned + "}", false},
        {"[" + kPinned + "]", false},
        {R"({"Other": 1})", false},
        {"{not json", false},
        {R"({"ExtensionInstallForcelist": [)" + kPinned + R"(], "Limit": 1e999})", false},
        {R"({"ExtensionInstallForcelist": [)" + kPinned + R"(], "Deep": )" + std::string(100000, '[') +
             std::string(100000, ']') + "}",
         false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) {
        const auto text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
        EXPECT_EQ(Policy::forcedEntry(text), c.forced ? std::string(Policy::pinnedForcelistEntry) : "")
            << c.text.value_or("(none)");
    }
}

TEST(LumiskBrowserPolicy, InAFolderTheLastFileThatSetsTheListDecides) {
    platform::testing::TemporaryFolder folder;
    const std::string pinned(Policy::pinnedForcelistEntry);
    EXPECT_EQ(Policy::forcedEntryInFolder(folder / "absent"), "");

    folder.write("10-norvale.json", forcelist(kPinned));
    folder.write("20-unrelated.json", R"({"HomepageLocation": "https://example.org"})");
    folder.write("30-broken.json", "{");
    folder.write("40-notes.txt", forcelist(""));
    folder.write(".50-hidden.json", forcelist(""));
    EXPECT_EQ(Policy::forcedEntryInFolder(folder.path()), pinned);

    folder.write("60-admin.json", forcelist(R"("aaaabbbbccccddddeeeeffffgggghhhh;https://example.org/u")"));
    EXPECT_EQ(Policy::forcedEntryInFolder(folder.path()), "");
    folder.write("00-early.json", forcelist(kPinned));
    EXPECT_EQ(Policy::forcedEntryInFolder(folder.path()), "");
    folder.write("70-late.json", forcelist(kPinned));
    EXPECT_EQ(Policy::forcedEntryInFolder(folder.path()), pinned);
}

TEST(LumiskBrowserPolicy, LinksInTheFolderOrInItsPlaceAreNeverFollowed) {
    platform::testing::TemporaryFolder folder;
    platform::testing::TemporaryFolder elsewhere;
    const std::filesystem::path forcing = elsewhere.write("forcing.json", forcelist(kPinned));
    std::filesystem::create_directories(folder / "managed");
    std::filesystem::create_symlink(forcing, folder / "managed/90-link.json");
    EXPECT_EQ(Policy::forcedEntryInFolder(folder / "managed"), "");

    std::filesystem::create_directory_symlink(elsewhere.path(), folder / "linked");
    EXPECT_EQ(Policy::forcedEntryInFolder(folder / "linked"), "");
    EXPECT_EQ(Policy::forcedEntryInFolder(elsewhere.path()), std::string(Policy::pinnedForcelistEntry));
}

TEST(LumiskBrowserPolicy, EachChromiumBrowserHasItsPolicyFolder) {
    EXPECT_EQ(Policy::managedPolicyFolder("chrome"), "/etc/opt/chrome/policies/managed");
    EXPECT_EQ(Policy::managedPolicyFolder("brave"), "/etc/brave/policies/managed");
    EXPECT_EQ(Policy::managedPolicyFolder("safari"), std::nullopt);
    EXPECT_EQ(Policy::managedPolicyFolder("Chrome"), std::nullopt);
}

}  // namespace
}  // namespace norvale::contracts
