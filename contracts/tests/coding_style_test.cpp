#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::contracts::coding {
namespace {

using namespace std::chrono;

struct Probe {
    std::string displayName{};
    std::optional<Timestamp> savedAtUtc{};

    static constexpr auto describe() {
        using R = Probe;
        return record<R>(required("displayName", &R::displayName), optional("savedAtUtc", &R::savedAtUtc));
    }
};

const Timestamp kSaved = Timestamp{sys_days(year{2025} / 3 / 1)} + hours(10) + milliseconds(250);

TEST(CodingStyle, FieldNameKeysAreWrittenAndMatchedExactly) {
    const Style style{KeyForm::fieldName, 0};
    const auto text = Encoder(style).encode(Probe{"Kid", kSaved});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(Json::parse(*text), Json::parse(R"({"displayName":"Kid","savedAtUtc":"2025-03-01T10:00:00Z"})"));

    const auto snake = Decoder(style).decode<Probe>(R"({"display_name":"Kid"})");
    ASSERT_FALSE(snake.has_value());
    EXPECT_EQ(snake.error().path, "displayName");
}

TEST(CodingStyle, SnakeCaseReadingUsesTheFirstOfTwoKeysThatNameOneField) {
    // Keys are visited in sorted order: "displayName" comes before "display_name".
    const auto probe = Decoder(Style{}).decode<Probe>(R"({"display_name":"second","displayName":"first"})");
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->displayName, "first");
}

}  // namespace
}  // namespace norvale::contracts::coding
