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

struct Ledger {
    std::uint32_t ownerUid{};
    std::optional<std::map<std::string, std::string>> levels{};
    std::string homePage{};

    static constexpr auto describe() {
        using R = Ledger;
        return record<R>(required("ownerUid", &R::ownerUid), optional("levels", &R::levels),
                         required("homePage", &R::homePage));
    }
};

constexpr Style kFileStyle{KeyForm::fieldName, 0, true, TextLayout::pretty, true};

TEST(CodingStyle, PrettyFilesSortKeysAndEscapeSlashesEverywhere) {
    const Ledger ledger{501, std::map<std::string, std::string>{{"b/2", "x/y"}, {"a", "z"}}, "https://a.example/p"};
    const auto text = Encoder(kFileStyle).encode(ledger);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text,
              "{\n"
              "  \"homePage\": \"https:\\/\\/a.example\\/p\",\n"
              "  \"levels\": {\n"
              "    \"a\": \"z\",\n"
              "    \"b\\/2\": \"x\\/y\"\n"
              "  },\n"
              "  \"ownerUid\": 501\n"
              "}");
    const auto back = Decoder(kFileStyle).decode<Ledger>(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->levels, ledger.levels);
    EXPECT_EQ(back->homePage, ledger.homePage);

    // Companion documents stay one line with "/" as it is.
    EXPECT_EQ(*Encoder(Style{}).encode(Probe{"a/b", {}}), R"({"display_name":"a/b"})");
}

TEST(CodingStyle, MapsAndUnsignedIntegersAreReadStrictly) {
    struct Case {
        const char* json;
        const char* path;  // nullptr: reads
    };
    const Case cases[] = {
        {R"({"ownerUid":4294967295,"homePage":"","levels":{"501":"off"}})", nullptr},
        {R"({"ownerUid":0,"homePage":"","levels":null})", nullptr},
        {R"({"ownerUid":-1,"homePage":""})", "ownerUid"},
        {R"({"ownerUid":4294967296,"homePage":""})", "ownerUid"},
        {R"({"ownerUid":501.5,"homePage":""})", "ownerUid"},
        {R"({"ownerUid":"501","homePage":""})", "ownerUid"},
        {R"({"ownerUid":1,"homePage":"","levels":["off"]})", "levels"},
        {R"({"ownerUid":1,"homePage":"","levels":{"501":1}})", "levels.501"},
        {R"({"ownerUid":1,"homePage":"","levels":{"501":null}})", "levels.501"},
    };
    for (const Case& c : cases) {
        const auto ledger = Decoder(kFileStyle).decode<Ledger>(c.json);
        if (c.path == nullptr) {
            EXPECT_TRUE(ledger.has_value()) << c.json;
        } else {
            ASSERT_FALSE(ledger.has_value()) << c.json;
            EXPECT_EQ(ledger.error().path, c.path) << c.json;
        }
    }
}

TEST(CodingStyle, AStyleCanRefuseFractionalSeconds) {
    Style wholeSeconds{KeyForm::fieldName, 0};
    wholeSeconds.readsFractionalSeconds = false;
    EXPECT_TRUE(Decoder(wholeSeconds).decode<Probe>(R"({"displayName":"","savedAtUtc":"2025-03-01T10:00:00Z"})"));
    EXPECT_TRUE(Decoder(wholeSeconds).decode<Probe>(R"({"displayName":"","savedAtUtc":"2025-03-01T10:00:00+02:00"})"));
    const auto fractional = Decoder(wholeSeconds).decode<Probe>(R"({"displayName":"","savedAtUtc":"2025-03-01T10:00:00.5Z"})");
    ASSERT_FALSE(fractional.has_value());
    EXPECT_EQ(fractional.error().path, "savedAtUtc");
    EXPECT_TRUE(Decoder(Style{KeyForm::fieldName, 0}).decode<Probe>(R"({"displayName":"","savedAtUtc":"2025-03-01T10:00:00.5Z"})"));
}

}  // namespace
}  // namespace norvale::contracts::coding
