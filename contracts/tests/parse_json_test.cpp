#include <gtest/gtest.h>

#include "norvale/contracts/coding/document.hpp"

namespace norvale::contracts::coding {
namespace {

std::string nested(int levels, std::string_view inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

TEST(ParseJson, ReadsValuesAndKeepsTheLastOfARepeatedKey) {
    const auto json = parseJson(R"({"a": [1, -2, 2.5, "x", true, null, {}], "a": {"b": 18446744073709551615}})");
    ASSERT_TRUE(json.has_value()) << json.error().message;
    EXPECT_EQ(*json, Json::parse(R"({"a": {"b": 18446744073709551615}})"));
    EXPECT_EQ(parseJson(nested(maxJsonNesting, "7")).value(), Json::parse(nested(maxJsonNesting, "7")));
}

// Every failure is corrupted data with the fault's kind and place, and never quotes the text: the
// text may be a file that only root can read.
TEST(ParseJson, RefusesBadTextByKindAndPlaceWithoutQuotingIt) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "the text is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - "
             "unexpected end of input; expected '[', '{', or a literal"},
        {"secret-password", "the text is not valid JSON: parse error at line 1, column 1: syntax error while "
                            "parsing value - invalid literal"},
        {"{\n \"token\": \"hunter2\nmore\"}",
         "the text is not valid JSON: parse error at line 3, column 0: syntax error while parsing value - "
         "invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"{\"a\": [1, 2}", "the text is not valid JSON: parse error at line 1, column 12: syntax error while "
                           "parsing array - unexpected '}'; expected ']'"},
        {"{\"a\": 1", "the text is not valid JSON: parse error at line 1, column 8: syntax error while parsing "
                      "object - unexpected end of input; expected '}'"},
        {"{secretkey: 1}", "the text is not valid JSON: parse error at line 1, column 2: syntax error while "
                           "parsing object key - invalid literal; expected string literal"},
        {"{\"Monitoring\":{\"sweepIntervalSeconds\":1e999}}",
         "the text is not valid JSON: number out of range at line 1, column 43"},
        {"[\n-1e999]", "the text is not valid JSON: number out of range at line 2, column 6"},
        {"[1] [2]", "the text is not valid JSON: parse error at line 1, column 5: syntax error while parsing "
                    "value - unexpected '['; expected end of input"},
        {nested(maxJsonNesting + 1), "the text is not valid JSON: nesting deeper than 128 levels at line 1, column 129"},
        {"{\"a\":" + nested(100000), "the text is not valid JSON: nesting deeper than 128 levels at line 1, column 133"},
        {"[" + nested(100000), "the text is not valid JSON: nesting deeper than 128 levels at line 1, column 129"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        const auto json = parseJson(c.text);
        ASSERT_FALSE(json.has_value());
        EXPECT_EQ(json.error().kind, CodingErrorKind::corruptedData);
        EXPECT_EQ(json.error().path, "");
        EXPECT_EQ(json.error().message, c.message);
    }
}

}  // namespace
}  // namespace norvale::contracts::coding
