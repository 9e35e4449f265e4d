#include "model/hashed_positions.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace norvale::policy {
namespace {

std::vector<std::uint32_t> found(const HashedPositions& table, std::string_view text) {
    const auto positions = table.find(text);
    return {positions.begin(), positions.end()};
}

TEST(HashedPositions, FindsEachTextsPositionsAscendingEachOnce) {
    HashedPositions table;
    table.add("game", 7);
    table.add("chess", 1);
    table.add("game", 2);
    table.add("game", 7);  // filed twice
    table.add("", 4);
    table.finish();
    struct Case {
        const char* text;
        std::vector<std::uint32_t> positions;
    };
    for (const Case& c : {
             Case{"game", {2, 7}},
             Case{"chess", {1}},
             Case{"", {4}},
             Case{"Game", {}},
             Case{"gam", {}},
         }) {
        EXPECT_EQ(found(table, c.text), c.positions) << '"' << c.text << '"';
    }
}

TEST(HashedPositions, AnEmptyTableFindsNothingAndEqualsOneNeverFilled) {
    HashedPositions finished;
    finished.finish();
    EXPECT_TRUE(finished.find("game").empty());
    EXPECT_TRUE(HashedPositions{}.find("game").empty());
    EXPECT_EQ(finished, HashedPositions{});
}

// Many texts spread over every slot of the directory, filed in descending order.
TEST(HashedPositions, FindsEveryTextOfALargeTable) {
    constexpr std::uint32_t kCount = 5000;
    HashedPositions table;
    for (std::uint32_t i = kCount; i-- > 0;) {
        table.add("text-" + std::to_string(i), i);
        table.add("text-" + std::to_string(i / 2), kCount + i);
    }
    table.finish();
    for (std::uint32_t i = 0; i < kCount; ++i) {
        std::vector<std::uint32_t> expected = {i};
        if (2 * i < kCount) expected.push_back(kCount + 2 * i);
        if (2 * i + 1 < kCount) expected.push_back(kCount + 2 * i + 1);
        ASSERT_EQ(found(table, "text-" + std::to_string(i)), expected) << i;
    }
    EXPECT_TRUE(table.find("text-" + std::to_string(kCount)).empty());
}

}  // namespace
}  // namespace norvale::policy
