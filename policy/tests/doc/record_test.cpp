#include "doc/document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace norvale::policy::doc {
namespace {

enum class Color { red, dark_blue };

constexpr auto describe_enum(Color) {
    return enumeration<Color>("Color", {{Color::red, "red"}, {Color::dark_blue, "dark_blue"}});
}

struct Inner {
    std::string name;
    std::optional<std::int32_t> size;
    bool flag = false;

    static constexpr auto describe() {
        return record<Inner>("Inner", required("name", &Inner::name), optional("size", &Inner::size),
                             defaulted("flag", &Inner::flag));
    }
    bool operator==(const Inner&) const = default;
};

struct Sample {
    std::string id;
    std::int32_t count = 0;
    std::optional<std::string> note;
    std::vector<Inner> items;
    std::uint32_t limit = 0;
    Color color = Color::red;
    std::optional<Json> payload;
    std::int64_t big = 0;

    static constexpr auto describe() {
        using R = Sample;
        return record<R>("Sample", required("id", &R::id), required("count", &R::count),
                         optional("note", &R::note), defaulted("items", &R::items),
                         defaulted("limit", &R::limit, [] { return std::uint32_t{7}; }),
                         defaulted("color", &R::color, [] { return Color::red; }),
                         defaulted("payload", &R::payload), defaulted("big", &R::big));
    }
    bool operator==(const Sample&) const = default;
};

std::string nested_arrays(int levels, const std::string& inner = "1") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner + std::string(static_cast<std::size_t>(levels), ']');
}

struct Case {
    const char* name;
    std::string text;
    std::string expected;  // the written record when read succeeds, else the exact error text
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReadDocument : public testing::TestWithParam<Case> {};

TEST_P(ReadDocument, GivesRecordOrExactError) {
    const Case& c = GetParam();
    auto result = read_document<Sample>(c.text);
    const std::string got = result ? write_json(*result) : result.error().message;
    EXPECT_EQ(got, c.expected);
}

const std::string kMinimal =
    R"({"id":"a","count":1,"note":null,"items":[],"limit":7,"color":"red","payload":null,"big":0})";

INSTANTIATE_TEST_SUITE_P(
    Rules, ReadDocument,
    testing::Values(
        Case{"minimal_takes_defaults", R"({"id":"a","count":1})", kMinimal},
        Case{"whitespace_after_value", " {\"id\":\"a\",\"count\":1} \n\t", kMinimal},
        Case{"first_missing_in_declaration_order", R"({})", "missing field `id` at line 1 column 2"},
        Case{"missing_second", R"({"id":"a"})", "missing field `count` at line 1 column 10"},
        Case{"null_required_is_wrong_type", R"({"id":null,"count":1})", "invalid type: null, expected a string at id at line 1 column 10"},
        Case{"repeated_declared_key", R"({"id":"a","count":1,"id":"b"})", "duplicate field `id` at line 1 column 24"},
        Case{"repeated_undeclared_key", R"({"id":"a","x":1,"count":1,"x":{"y":[2]}})", kMinimal},
        Case{"wrong_type_before_missing", R"({"count":"1"})", "invalid type: string \"1\", expected i32 at count at line 1 column 12"},
        Case{"document_order_decides", R"({"id":5,"count":"x"})", "invalid type: integer `5`, expected a string at id at line 1 column 7"},
        Case{"fraction", R"({"id":"a","count":1.0})", "invalid type: floating point `1.0`, expected i32 at count at line 1 column 21"},
        Case{"exponent", R"({"id":"a","count":1e2})", "invalid type: floating point `100.0`, expected i32 at count at line 1 column 21"},
        Case{"i32_max", R"({"id":"a","count":2147483647})",
             R"({"id":"a","count":2147483647,"note":null,"items":[],"limit":7,"color":"red","payload":null,"big":0})"},
        Case{"i32_min", R"({"id":"a","count":-2147483648})",
             R"({"id":"a","count":-2147483648,"note":null,"items":[],"limit":7,"color":"red","payload":null,"big":0})"},
        Case{"i32_over", R"({"id":"a","count":2147483648})", "invalid value: integer `2147483648`, expected i32 at count at line 1 column 28"},
        Case{"i32_under", R"({"id":"a","count":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at count at line 1 column 29"},
        Case{"u32_negative", R"({"id":"a","count":1,"limit":-1})", "invalid value: integer `-1`, expected u32 at limit at line 1 column 30"},
        Case{"u32_over", R"({"id":"a","count":1,"limit":4294967296})",
             "invalid value: integer `4294967296`, expected u32 at limit at line 1 column 38"},
        Case{"i64_edges", R"({"id":"a","count":1,"limit":4294967295,"big":-9223372036854775808})",
             R"({"id":"a","count":1,"note":null,"items":[],"limit":4294967295,"color":"red","payload":null,"big":-9223372036854775808})"},
        Case{"i64_over", R"({"id":"a","count":1,"big":9223372036854775808})",
             "invalid value: integer `9223372036854775808`, expected i64 at big at line 1 column 45"},
        Case{"beyond_u64_is_not_an_integer", R"({"id":"a","count":1,"big":18446744073709551616})",
             "invalid type: floating point `18446744073709551616.0`, expected i64 at big at line 1 column 46"},
        Case{"enum_text", R"({"id":"a","count":1,"color":"dark_blue"})",
             R"({"id":"a","count":1,"note":null,"items":[],"limit":7,"color":"dark_blue","payload":null,"big":0})"},
        Case{"enum_one_key_object", R"({"id":"a","count":1,"color":{"dark_blue":null}})",
             R"({"id":"a","count":1,"note":null,"items":[],"limit":7,"color":"dark_blue","payload":null,"big":0})"},
        Case{"enum_case_matters", R"({"id":"a","count":1,"color":"Red"})",
             "unknown variant \"Red\", expected one of `red`, `dark_blue` at color at line 1 column 33"},
        Case{"enum_object_with_value", R"({"id":"a","count":1,"color":{"red":1}})",
             "invalid type: map, expected enum Color at color at line 1 column 37"},
        Case{"null_defaulted_non_optional", R"({"id":"a","count":1,"limit":null})",
             "invalid type: null, expected u32 at limit at line 1 column 32"},
        Case{"array_form_short_where_defaulted", R"(["a",1,null])", kMinimal},
        Case{"array_form_too_short", R"(["a",1])", "invalid length 2, expected struct Sample with 8 elements at line 1 column 7"},
        Case{"array_form_too_long", R"(["a",1,null,[],7,"red",null,0,1])",
             "invalid length 9, expected struct Sample with 8 elements at line 1 column 32"},
        Case{"array_form_element_error_first", R"(["a","x"])", "invalid type: string \"x\", expected i32 at [1] at line 1 column 8"},
        Case{"nested_array_form", R"({"id":"a","count":1,"items":[["n",null],{"name":"m","flag":true}]})",
             R"({"id":"a","count":1,"note":null,"items":[{"name":"n","size":null,"flag":false},{"name":"m","size":null,"flag":true}],"limit":7,"color":"red","payload":null,"big":0})"},
        Case{"nested_array_form_short", R"({"id":"a","count":1,"items":[{"name":"m"},["n"]]})",
             "invalid length 1, expected struct Inner with 3 elements at items[1] at line 1 column 47"},
        Case{"nested_missing_names_path", R"({"id":"a","count":1,"items":[{}]})", "missing field `name` at items[0] at line 1 column 31"},
        Case{"not_a_record", R"(5)", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
        Case{"held_value_resolves_repeated_keys", R"({"id":"a","count":1,"payload":{"b":1,"a":[true],"b":"x/y"}})",
             R"({"id":"a","count":1,"note":null,"items":[],"limit":7,"color":"red","payload":{"a":[true],"b":"x/y"},"big":0})"},
        // Texts and the held value read before the fault are taken from the tree; the fault is
        // still found in the text.
        Case{"fault_after_taken_values", R"({"id":"a","payload":{"b":["x"],"a":"y"},"note":"n","count":"z"})",
             "invalid type: string \"z\", expected i32 at count at line 1 column 62"},
        Case{"skipped_value_may_nest_deeply", R"({"id":"a","count":1,"deep":)" + nested_arrays(5000) + "}", kMinimal},
        // The members after a deep one make its object grow several times.
        Case{"deep_value_before_many_members",
             R"({"deep":)" + nested_arrays(100000) +
                 R"(,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17,"id":"a","count":1})",
             kMinimal},
        Case{"held_value_at_127_levels", R"({"id":"a","count":1,"payload":)" + nested_arrays(126) + "}",
             R"({"id":"a","count":1,"note":null,"items":[],"limit":7,"color":"red","payload":)" + nested_arrays(126) +
                 R"(,"big":0})"},
        Case{"held_value_at_128_levels", R"({"id":"a","count":1,"payload":)" + nested_arrays(127) + "}",
             "nesting deeper than 127 levels at payload at line 1 column 285"},
        Case{"trailing_text", R"({"id":"a","count":1} x)",
             "syntax error while parsing value - invalid literal; last read: '1} x'; expected end of input at line 1 column 22"},
        Case{"skipped_value_must_be_well_formed", R"({"id":"a","count":1,"x":[1,})",
             "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 28"},
        Case{"empty_input", "",
             "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReadDocument, ReadLevelsOfRecordsAndListsCountTowardsTheLimit) {
    // Sample (1) -> items (2) -> Inner (3): each level that is read counts.
    struct Deep {
        std::vector<Json> layers;
        static constexpr auto describe() { return record<Deep>("Deep", required("layers", &Deep::layers)); }
    };
    // levels: object 1, list 2, then each element held value adds its own nesting
    EXPECT_TRUE(read_document<Deep>(R"({"layers":[)" + nested_arrays(125) + "]}").has_value());
    auto deep = read_document<Deep>(R"({"layers":[)" + nested_arrays(126) + "]}");
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().message, "nesting deeper than 127 levels at layers[0] at line 1 column 264");
}

// A record whose array form grew a field at its end: older senders' shorter arrays still read.
struct Grown {
    std::string id;
    std::optional<std::string> note;
    std::optional<std::vector<std::string>> tags;

    static constexpr auto describe() {
        using R = Grown;
        return record<R>("Grown", required("id", &R::id), optional("note", &R::note),
                         optional_trailing("tags", &R::tags));
    }
};

TEST(OptionalTrailing, ArrayMayEndBeforeItButNotEarlier) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"(["a",null,["t"]])", R"({"id":"a","note":null,"tags":["t"]})"},
        {R"(["a","n"])", R"({"id":"a","note":"n","tags":null})"},
        {R"(["a"])", "invalid length 1, expected struct Grown with 3 elements at line 1 column 5"},
        {R"(["a",null,[],1])", "invalid length 4, expected struct Grown with 3 elements at line 1 column 15"},
        {R"({"id":"a","tags":null})", R"({"id":"a","note":null,"tags":null})"},
        {R"({"id":"a","tags":"t"})", "invalid type: string \"t\", expected a sequence at tags at line 1 column 20"},
    };
    for (const auto& c : cases) {
        auto result = read_document<Grown>(c.text);
        EXPECT_EQ(result ? write_json(*result) : result.error().message, c.expected) << c.text;
    }
}

struct Sparse {
    std::string id;
    std::vector<std::int32_t> ids;
    std::optional<std::int32_t> count;

    static constexpr auto describe() {
        using R = Sparse;
        return record<R>("Sparse", required("id", &R::id), omitted_when_empty("ids", &R::ids),
                         omitted_when_empty("count", &R::count));
    }
    bool operator==(const Sparse&) const = default;
};

TEST(OmittedWhenEmpty, LeftOutWhileNoneOrEmptyAndReadBackAsSuch) {
    const struct {
        Sparse record;
        const char* written;
    } cases[] = {
        {{"a", {}, std::nullopt}, R"({"id":"a"})"},
        {{"a", {3, 1}, std::nullopt}, R"({"id":"a","ids":[3,1]})"},
        {{"a", {}, 0}, R"({"id":"a","count":0})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(write_json(c.record), c.written);
        EXPECT_EQ(read_document<Sparse>(c.written).value(), c.record) << c.written;
    }
    EXPECT_EQ(read_document<Sparse>(R"({"id":"a","count":null})").value(), (Sparse{"a", {}, std::nullopt}));
    EXPECT_EQ(read_document<Sparse>(R"(["a"])").value(), (Sparse{"a", {}, std::nullopt}));
}

TEST(ParseValue, LastOccurrenceWinsAndKeysAreSortedByBytes) {
    auto value = parse_value(R"({"b":1,"B":2,"a":{"y":1,"x":2,"y":3},"b":4,"\u00e9":5})");
    ASSERT_TRUE(value.has_value());
    JsonWriter writer;
    writer.value(*value);
    EXPECT_EQ(writer.text(), "{\"B\":2,\"a\":{\"x\":2,\"y\":3},\"b\":4,\"\xC3\xA9\":5}");
}

TEST(ParseValue, NestingIsCappedAt127Levels) {
    EXPECT_TRUE(parse_value(nested_arrays(127)).has_value());
    auto too_deep = parse_value(nested_arrays(128));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "nesting deeper than 127 levels at line 1 column 128");
}

TEST(ParseValue, ReadersVisitKeysInSortedOrder) {
    // In a parsed value "count" sorts before "id", so its wrong type is reported first.
    auto value = parse_value(R"({"id":5,"count":"x"})");
    ASSERT_TRUE(value.has_value());
    auto sample = read_tree<Sample>(*value);
    ASSERT_FALSE(sample.has_value());
    EXPECT_EQ(sample.error().message, "invalid type: string \"x\", expected i32 at count");
    // and a repeated key is never refused there: the last one was kept
    auto repeated = parse_value(R"({"id":"a","count":1,"id":"b"})");
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(read_tree<Sample>(*repeated)->id, "b");
}

TEST(WriteJson, EscapesOnlyWhatJsonRequires) {
    Sample sample{.id = "a/b\"c\\d\n\t\x01\x7f\xC3\xA9", .count = -3, .note = std::string{}, .items = {{"x", 5, true}}, .limit = 0, .color = Color::red, .payload = std::nullopt, .big = 0};
    EXPECT_EQ(write_json(sample),
              "{\"id\":\"a/b\\\"c\\\\d\\n\\t\\u0001\x7f\xC3\xA9\",\"count\":-3,\"note\":\"\","
              "\"items\":[{\"name\":\"x\",\"size\":5,\"flag\":true}],\"limit\":0,\"color\":\"red\",\"payload\":null,\"big\":0}");
}

TEST(WriteJson, WrittenRecordsReadBackUnchanged) {
    Sample sample{.id = "\xE2\x82\xAC", .count = 7, .note = "n", .items = {{"i", std::nullopt, false}, {"j", -1, true}},
                  .limit = 4294967295u, .color = Color::dark_blue, .payload = Json::parse(R"({"k":[1,2.5,null]})"),
                  .big = -9223372036854775807LL};
    auto back = read_document<Sample>(write_json(sample));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, sample);
}

TEST(DescribeValue, LongStringsAreCutAtACharacterBoundary) {
    std::string text(63, 'a');
    text += "\xC3\xA9";  // straddles the cut
    text += std::string(100, 'b');
    EXPECT_EQ(describe_value(Json(text)), "string \"" + std::string(63, 'a') + "\"...");
}

}  // namespace
}  // namespace norvale::policy::doc
