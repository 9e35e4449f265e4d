#include "monitoring/process_app_name.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

TEST(ProcessAppNameTest, TrimsLowerCasesAndRemovesOneKnownSuffix) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Firefox", "firefox"},
        {"  Safari.app\n", "safari"},
        {"SETUP.EXE", "setup"},
        {"Plugin.bundle", "plugin"},
        {"Tool.app.exe", "tool.app"},   // one suffix only, ".exe" first
        {"Tool.exe.app", "tool.exe"},
        {"ÄRGER.App", "ärger"},         // full Unicode lower-casing
        {"archive.tar", "archive.tar"},
        {".app", ""},
        {"", ""},
    };
    for (const auto& [raw, expected] : cases) EXPECT_EQ(normalizeAppName(raw), expected) << raw;
}

}  // namespace
}  // namespace norvale::daemon
