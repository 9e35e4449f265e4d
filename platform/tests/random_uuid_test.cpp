#include "norvale/platform/random_uuid.hpp"

#include <regex>
#include <set>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

TEST(RandomUuid, IsALowerCaseVersionFourUuidAndNeverRepeats) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = newRandomUuid();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace norvale::platform
