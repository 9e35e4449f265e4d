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

TEST(CodingStyle, TimestampsOnlyAsWrittenRefuseEveryOtherForm) {
    const Style strict{KeyForm::fieldName, 0, true};
    const auto read = [&](const char* saved) {
        return Decoder(strict).decodeJson<Probe>(Json{{"displayName", "Kid"}, {"savedAtUtc", saved}});
    };
    const auto exact = read("2025-03-01T10:00:00Z");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->savedAtUtc, kSaved - milliseconds(250));

    for (const char* other : {"2025-03-01T10:00:00.250Z", "2025-03-01T10:00:00.000Z", "2025-03-01T11:00:00+01:00",
                              "2025-03-01T10:00:00+00:00"}) {
        const auto refused = read(other);
        ASSERT_FALSE(refused.has_value()) << other;
        EXPECT_EQ(refused.error().kind, CodingErrorKind::corruptedData) << other;
        EXPECT_EQ(refused.error().message, std::string("Unrecognized ISO-8601 timestamp: ") + other);
        // The lenient style of the same family reads them all.
        EXPECT_TRUE(Decoder(Style{KeyForm::fieldName, 0}).decodeJson<Probe>(
                        Json{{"displayName", "Kid"}, {"savedAtUtc", other}}).has_value()) << other;
    }
}

}  // namespace
}  // namespace norvale::contracts::coding
