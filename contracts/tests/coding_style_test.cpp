#include <deque>
#include <vector>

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

constexpr Style kFileStyle{.keys = KeyForm::fieldName, .timestampFractionDigits = 0, .readsFractionalSeconds = true, .layout = TextLayout::pretty, .escapesSlashes = true};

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

struct Shelf {
    std::vector<Probe> list{};
    std::deque<Probe> queue{};

    static constexpr auto describe() {
        using R = Shelf;
        return record<R>(required("list", &R::list), required("queue", &R::queue));
    }
};

TEST(CodingStyle, VectorsAndDequesAreTheSameJsonArray) {
    const std::vector<Probe> items{{"a", kSaved}, {"b", {}}};
    const auto text = Encoder(Style{}).encode(Shelf{items, {items.begin(), items.end()}});
    ASSERT_TRUE(text.has_value());
    const Json written = Json::parse(*text);
    EXPECT_EQ(written["list"], written["queue"]);
    EXPECT_EQ(written["queue"], Json::parse(R"([{"display_name":"a","saved_at_utc":"2025-03-01T10:00:00.250Z"},
                                                {"display_name":"b"}])"));

    const auto back = Decoder(Style{}).decode<Shelf>(*text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->queue.size(), 2U);
    EXPECT_EQ(back->queue[1].displayName, "b");
    EXPECT_EQ(back->list.size(), 2U);

    for (const char* key : {"list", "queue"}) {
        Json faulty = written;
        faulty[key][1] = nullptr;
        const auto refused = Decoder(Style{}).decodeJson<Shelf>(faulty);
        ASSERT_FALSE(refused.has_value()) << key;
        EXPECT_EQ(refused.error().path, std::string(key) + "[1]");
        faulty[key] = Json::object();
        EXPECT_FALSE(Decoder(Style{}).decodeJson<Shelf>(faulty).has_value()) << key;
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

TEST(CodingStyle, TimestampsOnlyAsWrittenRefuseEveryOtherForm) {
    const Style strict{.keys = KeyForm::fieldName, .timestampFractionDigits = 0, .timestampsOnlyAsWritten = true};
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
