#include "judging/wine_prefix.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
// Named, not anonymous: its helpers must not meet another test file's in a unity build.
namespace wine_prefix_testing {

TEST(WinePrefixTest, FindsThePrefixAndTheFileOfAWindowsNameInIt) {
    using Environment = std::map<std::string, std::string>;
    EXPECT_EQ(winePrefix(Environment{{"HOME", "/home/kid"}}), "/home/kid/.wine");
    EXPECT_EQ(winePrefix(Environment{{"HOME", "/home/kid/"}}), "/home/kid/.wine");
    EXPECT_EQ(winePrefix(Environment{{"HOME", "/home/kid"}, {"WINEPREFIX", "/home/kid/games"}}), "/home/kid/games");
    EXPECT_EQ(winePrefix(Environment{{"HOME", "/home/kid"}, {"WINEPREFIX", ""}}), "/home/kid/.wine");
    EXPECT_EQ(winePrefix(Environment{{"HOME", "/home/kid"}, {"WINEPREFIX", "games"}}), std::nullopt);
    EXPECT_EQ(winePrefix(Environment{{"HOME", "kid"}}), std::nullopt);
    EXPECT_EQ(winePrefix(Environment{}), std::nullopt);

    EXPECT_EQ(prefixFileOf("/home/kid/.wine/", "C:\\Windows\\System32\\Explorer.EXE"),
              "/home/kid/.wine/dosdevices/c:/windows/system32/explorer.exe");
    EXPECT_EQ(prefixFileOf("/home/kid/.wine", "\\\\?\\c:\\windows\\syswow64\\services.exe"),
              "/home/kid/.wine/dosdevices/c:/windows/syswow64/services.exe");
    EXPECT_EQ(prefixFileOf("/home/kid/.wine", "Z:\\usr\\bin\\sleep"), std::nullopt);
    EXPECT_EQ(prefixFileOf("/home/kid/.wine", "explorer.exe"), std::nullopt);
}

// Registry files as wine writes them, and as a child could write them by hand to be read one way
// by wine and another by us.
TEST(WinePrefixTest, TellsWhenARegistryHasWineLoadOtherCodeIntoItsOwnProgram) {
    const std::string overrides = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n"
                                  "\n#arch=win64\n\n[Software\\\\Wine\\\\DllOverrides] 1797567034\n#time=1dd8ea5\n";
    const struct {
        const char* what;
        std::string registry;
        bool otherCode;
    } cases[] = {
        {"no overrides", overrides, false},
        {"a native override of it", overrides + "\"explorer.exe\"=\"native\"\n", true},
        {"the same with its wildcard name", overrides + "\"*explorer.exe\"=\"native,builtin\"\n", true},
        {"native after builtin", overrides + "\"explorer.exe\"=\"b, n\"\n", true},
        {"builtin only", overrides + "\"explorer.exe\"=\"builtin\"\n", false},
        {"disabled", overrides + "\"explorer.exe\"=\"\"\n", false},
        {"a native override of another module", overrides + "\"msvcp140\"=\"native,builtin\"\n", false},
        {"a native override of another program", overrides + "\"explorer.exe.bak\"=\"native\"\n", false},
        {"a string to be expanded", overrides + "\"explorer.exe\"=str(2):\"native\"\n", true},
        {"data that is no string", overrides + "\"explorer.exe\"=hex:6e,00,00,00\n", true},
        {"blanks around the equals sign, case changed", overrides + "  \"EXPLORER.Exe\" = \"Native\"\r\n", true},
        {"the name written with escapes", overrides + "\"\\x65xplorer\\056exe\"=\"native\"\n", true},
        {"the key written with escapes and letters that fold", "[\xC5\xBF" "oftware\\\\W\\x69ne\\\\DLLOverrides]\n"
                                                               "\"explorer.exe\"=\"native\"\n", true},
        {"a quote inside a name", overrides + "\"explorer.exe\\\"\"=\"native\"\n", false},
        {"an override under another key", "[Software\\\\Wine\\\\Other]\n\"explorer.exe\"=\"native\"\n", false},
        {"a native override for its own modules",
         "[Software\\\\Wine\\\\AppDefaults\\\\explorer.exe\\\\DllOverrides]\n\"comctl32\"=\"native\"\n", true},
        {"builtin ones for its own modules",
         "[Software\\\\Wine\\\\AppDefaults\\\\explorer.exe\\\\DllOverrides]\n\"comctl32\"=\"builtin\"\n", false},
        {"a native override for another program's modules",
         "[Software\\\\Wine\\\\AppDefaults\\\\game.exe\\\\DllOverrides]\n\"comctl32\"=\"native\"\n", false},
        {"AppInit_DLLs", "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Windows]\n"
                         "\"AppInit_DLLs\"=\"c:\\\\users\\\\kid\\\\hook.dll\"\n", true},
        {"no AppInit_DLLs", "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\Windows]\n\"AppInit_DLLs\"=\"\"\n",
         false},
        {"a key line that never ends", "[Software\\\\Wine\\\\DllOverrides\n\"explorer.exe\"=\"native\"\n", false},
        {"an empty file", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registryLoadsOtherCodeInto(c.registry, "explorer.exe"), c.otherCode) << c.what;
    }
}

}  // namespace wine_prefix_testing
}  // namespace norvale::daemon
