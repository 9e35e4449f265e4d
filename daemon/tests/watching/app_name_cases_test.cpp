#include "watching/app_policy_normalization.hpp"

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

TEST(AppNameCasesTest, TrimsLowerCasesAndRemovesOneKnownSuffix) {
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
    for (const auto& [raw, expected] : cases) EXPECT_EQ(AppPolicyNormalization::normalize(raw), expected) << raw;
}

}  // namespace
}  // namespace norvale::daemon
