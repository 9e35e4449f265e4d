#include "norvale/json_reading/plain_scanner.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace norvale::json_reading {
namespace {

using Json = nlohmann::ordered_json;

// The library's own tree builder behind the consumer interface, so that a tree the scanner feeds can
// be compared with the library's parse of the same text.
class LibraryTree final : public nlohmann::json_sax<Json> {
public:
    explicit LibraryTree(Json& tree) : builder_(tree, /*allow_exceptions=*/false) {}

    bool null() override { return builder_.null(); }
    bool boolean(bool value) override { return builder_.boolean(value); }
    bool number_integer(number_integer_t value) override { return builder_.number_integer(value); }
    bool number_unsigned(number_unsigned_t value) override { return builder_.number_unsigned(value); }
    bool number_float(number_float_t value, const string_t& text) override { return builder_.number_float(value, text); }
    bool string(string_t& value) override { return builder_.string(value); }
    bool binary(binary_t& value) override { return builder_.binary(value); }
    bool start_object(std::size_t size) override { return builder_.start_object(size); }
    bool key(string_t& value) override { return builder_.key(value); }
    bool end_object() override { return builder_.end_object(); }
    bool start_array(std::size_t size) override { return builder_.start_array(size); }
    bool end_array() override { return builder_.end_array(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
};

Json scanned(std::string_view text, PlainScan& outcome) {
    Json tree;
    LibraryTree sax(tree);
    outcome = scanPlainJson(text, sax);
    return tree;
}

TEST(PlainScanner, ReadsPlainTextAsTheLibraryDoes) {
    const std::string_view texts[] = {
        "0",
        "-5",
        "123456789012345678",
        "-123456789012345678",
        "true",
        "false",
        "null",
        R"("")",
        "\"a b/c~\x7f\"",
        " \t\r\n{} \n",
        "[]",
        "[[],{},[[1]],{\"a\":{}}]",
        R"({"k":1,"k":2,"a":[true,false,null,"x",-1,0,7]})",
        R"({ "schema_version" : 1 , "payload" : { "observations" : [ { "process_id" : 4242 } ] } })",
    };
    for (const std::string_view text : texts) {
        PlainScan outcome{};
        const Json tree = scanned(text, outcome);
        ASSERT_EQ(outcome, PlainScan::read) << text;
        const Json expected = Json::parse(text);
        EXPECT_EQ(tree, expected) << text;
        EXPECT_EQ(tree.dump(), expected.dump()) << text;  // the same integer kinds and member order
    }
}

TEST(PlainScanner, LeavesEveryOtherFormAndInvalidTextToTheLibrary) {
    const std::string_view texts[] = {
        // forms the library reads that the scanner does not
        "1.5", "1e3", "2E-1", "-0", "1234567890123456789", R"("a\"b")", R"("\u00e9")", "\"\xc3\xa9\"",
        "\xef\xbb\xbf{}",
        // invalid text
        "", " ", "01", "-", "-a", "+1", "tru", "nul", "truex", "[1,]", "[1 2]", "{,}", R"({"a"})",
        R"({"a":})", R"({"a":1,})", R"({a:1})", "[", "{", "]", "}", "1 2", "\"open", "\"tab\there\"",
        "{\"a\":1}x", "[1]]",
    };
    for (const std::string_view text : texts) {
        PlainScan outcome{};
        scanned(text, outcome);
        EXPECT_EQ(outcome, PlainScan::declined) << text;
    }
}

// A consumer that accepts every event and keeps nothing.
struct Accepting : nlohmann::json_sax<Json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

TEST(PlainScanner, DeepNestingDoesNotExhaustTheStack) {
    const std::string text = std::string(200000, '[') + std::string(200000, ']');
    struct Counting final : Accepting {
        bool start_array(std::size_t) override {
            ++arrays;
            return true;
        }
        int arrays = 0;
    } sax;
    EXPECT_EQ(scanPlainJson(text, sax), PlainScan::read);
    EXPECT_EQ(sax.arrays, 200000);
}

TEST(PlainScanner, DeclinesWhenTheConsumerStops) {
    struct Refusing final : Accepting {
        bool number_unsigned(number_unsigned_t) override { return false; }
    } sax;
    EXPECT_EQ(scanPlainJson(R"({"a":[null,"x",1]})", sax), PlainScan::declined);
}

}  // namespace
}  // namespace norvale::json_reading
