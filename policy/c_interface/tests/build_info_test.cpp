// The build information document.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "c_buffer.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {
namespace {

TEST(BuildInfo, DescribesThisBuild) {
    Buffer buffer;
    ASSERT_EQ(norvale_core_build_info(buffer.out()), 0);
    const std::regex shape(
        R"(\{"schema_version":1,"type":"core_build_info","core_version":"0\.1\.0","git_commit":"[0-9a-f]{12}",)"
        R"("git_dirty":(true|false),"built_at_unix":[1-9][0-9]*,"profile":"[a-z]+"\})");
    EXPECT_TRUE(std::regex_match(buffer.text(), shape)) << buffer.text();
}

TEST(BuildInfo, NeedsNoEngineAndAnswersTheSameEachTime) {
    Buffer first;
    Buffer second;
    ASSERT_EQ(norvale_core_build_info(first.out()), 0);
    ASSERT_EQ(norvale_core_build_info(second.out()), 0);
    EXPECT_EQ(first.text(), second.text());
}

}  // namespace
}  // namespace norvale::policy::testing_c
