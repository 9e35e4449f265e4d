#include "norvale/json_reading/bounded_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "doc/json.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::json_reading {
namespace {

std::string nestedArrays(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// A sink that keeps nothing.
struct DroppingSink {
    void null() {}
    void boolean(bool) {}
    void number_integer(std::int64_t) {}
    void number_unsigned(std::uint64_t) {}
    void number_float(double) {}
    void string(std::string&) {}
    void start_object() {}
    void key(std::string&) {}
    void end_object() {}
    void start_array() {}
    void end_array() {}
    void restart() {}
};

std::optional<ReadFault> readWithin(std::string_view text, ReadBounds bounds) {
    DroppingSink sink;
    return readJson<nlohmann::json>(text, bounds, sink);
}

// Text of the plain form is read by the quick pass, the rest by the library's parser: a bound stops
// both at the same place.
TEST(BoundedReader, ABoundHoldsAlikeForThePlainFormAndTheFullParser) {
    const ReadBounds bounds{.maxDepth = 3, .maxValues = 6};
    const struct {
        std::string_view text;
        std::optional<ReadFaultKind> fault;
        std::size_t offset;
    } cases[] = {
        {R"([[["a"]]])", std::nullopt, 0},
        {R"([[["\u0061"]]])", std::nullopt, 0},
        {R"([[[["a"]]]])", ReadFaultKind::tooDeep, 4},
        {R"([[[["\u0061"]]]])", ReadFaultKind::tooDeep, 4},
        {R"({"a":{"b":{"c":{}}}})", ReadFaultKind::tooDeep, 16},
        {R"({"a":{"b":{"\u0063":{}}}})", ReadFaultKind::tooDeep, 21},
        {R"([1,2,3,4,5])", std::nullopt, 0},
        {R"([1,2,3,4,5,6])", ReadFaultKind::tooManyValues, 0},
        {R"([1,2,3,4,5,6.5])", ReadFaultKind::tooManyValues, 0},
        {R"([1,2,3,4,1e999])", ReadFaultKind::numberOutOfRange, 14},
        {"[1] x", ReadFaultKind::syntax, 5},
        {"[\"\xff\"]", ReadFaultKind::syntax, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto fault = readWithin(c.text, bounds);
        ASSERT_EQ(fault.has_value(), c.fault.has_value());
        if (!fault) continue;
        EXPECT_EQ(fault->kind, *c.fault);
        if (c.fault != ReadFaultKind::tooManyValues) {
            EXPECT_EQ(fault->offset, c.offset);
        }
    }
}

TEST(BoundedReader, LineAndColumnCountBytesFromTheLastLineBreak) {
    EXPECT_EQ(positionAt("ab\ncd\nef", 7).line, 3u);
    EXPECT_EQ(positionAt("ab\ncd\nef", 7).column, 1u);
    EXPECT_EQ(positionAt("ab\ncd", 3).column, 0u);
    // The parser counts the end of the text as one byte more.
    EXPECT_EQ(positionAt("", 1).column, 1u);
}

// The contracts' reader and the policy library's tree readers refuse hostile text alike; only the
// nesting limit is each reader's own (128 levels and 127, stored documents and tests rely on both).
TEST(BoundedReader, TheContractsAndThePolicyLibraryRefuseTheSameText) {
    const struct {
        std::string name;
        std::string text;
        bool accepted;
        std::string_view contractsSays;
        std::string_view policySays;
    } cases[] = {
        {"within both nesting limits", nestedArrays(127, "1"), true, "", ""},
        {"beyond both nesting limits", nestedArrays(129), false, "nesting deeper than 128 levels",
         "nesting deeper than 127 levels"},
        {"a hostile depth", "{\"a\":" + nestedArrays(100000), false,
         "nesting deeper than 128 levels at line 1, column 133", "nesting deeper than 127 levels at line 1 column 132"},
        {"a number beyond a double", "[1e999]", false, "number out of range at line 1, column 6",
         "number overflow parsing '1e999' at line 1 column 6"},
        {"a negative number beyond a double", "[-1e400]", false, "number out of range", "number overflow"},
        {"invalid UTF-8", "[\"a\xff\"]", false, "invalid string: ill-formed UTF-8 byte",
         "invalid string: ill-formed UTF-8 byte"},
        {"an overlong UTF-8 form", "[\"\xc0\xaf\"]", false, "ill-formed UTF-8 byte", "ill-formed UTF-8 byte"},
        {"a lone surrogate escape", R"(["\ud800"])", false, "surrogate", "surrogate"},
        {"text after the value", R"({"a":1} {"b":2})", false, "expected end of input", "expected end of input"},
        {"a comment", "/* c */ 1", false, "syntax error", "syntax error"},
        {"a control character in a text", "[\"a\tb\"]", false, "control character", "control character"},
        {"no text", "", false, "unexpected end of input", "unexpected end of input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto contracts = contracts::coding::parseJson(c.text);
        const auto policy = policy::doc::parse_value(c.text);
        ASSERT_EQ(contracts.has_value(), c.accepted);
        ASSERT_EQ(policy.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(contracts->dump(), policy->dump());
            continue;
        }
        EXPECT_NE(contracts.error().message.find(c.contractsSays), std::string::npos) << contracts.error().message;
        EXPECT_NE(policy.error().message.find(c.policySays), std::string::npos) << policy.error().message;
    }
}

}  // namespace
}  // namespace norvale::json_reading
