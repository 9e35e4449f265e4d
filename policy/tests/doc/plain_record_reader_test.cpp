// The reader that fills records straight from plain text must give exactly the record the tree
// reader gives, and must decline every text the tree reader refuses or reads by a rule of its own.
#include "doc/plain_record_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "doc/document.hpp"

namespace norvale::policy::doc {
namespace {

enum class PlainShade { pale, deep_dark };

constexpr auto describe_enum(PlainShade) {
    return enumeration<PlainShade>("PlainShade", {{PlainShade::pale, "pale"}, {PlainShade::deep_dark, "deep_dark"}});
}

struct PlainPart {
    std::string name;
    std::optional<std::int32_t> size;
    bool flag = false;

    static constexpr auto describe() {
        using R = PlainPart;
        return record<R>("PlainPart", required("name", &R::name), optional("size", &R::size),
                         defaulted("flag", &R::flag));
    }
    bool operator==(const PlainPart&) const = default;
};

struct PlainWhole {
    std::string id;
    std::int32_t count = 0;
    std::optional<std::string> note;
    std::vector<PlainPart> parts;
    std::uint32_t limit = 0;
    PlainShade shade = PlainShade::pale;
    Json held;
    std::int64_t big = 0;
    double ratio = 0;

    static constexpr auto describe() {
        using R = PlainWhole;
        return record<R>("PlainWhole", required("id", &R::id), required("count", &R::count),
                         optional("note", &R::note), defaulted("parts", &R::parts),
                         defaulted("limit", &R::limit, [] { return std::uint32_t{7}; }),
                         defaulted("shade", &R::shade), defaulted("held", &R::held), defaulted("big", &R::big),
                         defaulted("ratio", &R::ratio));
    }
    bool operator==(const PlainWhole&) const = default;
};

// The record as the tree reader reads it; none when it refuses the text.
std::optional<PlainWhole> through_tree(const std::string& text) {
    auto tree = parse_document_tree(text);
    if (!tree) return std::nullopt;
    auto read = read_tree_taking<PlainWhole>(*tree);
    if (!read) return std::nullopt;
    return std::move(*read);
}

struct PlainCase {
    const char* name;
    std::string text;
    bool read;  // whether the plain reader reads it (else it declines)
};

TEST(PlainRecordReader, ReadsWhatTheTreeReadsAndDeclinesTheRest) {
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    const PlainCase cases[] = {
        {"every_field",
         R"( {"id":"a","count":-5,"note":"n","parts":[{"name":"p","size":3,"flag":true},{"name":"q","size":null}],)"
         R"("limit":4294967295,"shade":"deep_dark","held":{"b":1,"a":[true,null]},"big":-922337203685477580,)"
         R"("ratio":-2} )",
         true},
        {"defaults_and_nulls", R"({"note":null,"count":0,"id":""})", true},
        {"undeclared_keys_skipped_however_nested",
         R"({"x":{"y":[1,{"z":"w"},[],{}]},"id":"a","x":null,"count":1,"deep":)" + deep + "}",
         true},
        {"held_value_keeps_last_of_repeated_keys", R"({"id":"a","count":1,"held":{"k":1,"j":2,"k":"last"}})", true},
        {"empty_containers", R"({"id":"a","count":1,"parts":[],"held":{}})", true},
        {"repeated_declared_key", R"({"id":"a","count":1,"id":"b"})", false},
        {"missing_required_field", R"({"id":"a"})", false},
        {"null_for_a_plain_value", R"({"id":"a","count":1,"limit":null})", false},
        {"wrong_type", R"({"id":"a","count":"1"})", false},
        {"integer_out_of_range", R"({"id":"a","count":2147483648})", false},
        {"negative_for_unsigned", R"({"id":"a","count":1,"limit":-1})", false},
        {"fraction", R"({"id":"a","count":1,"ratio":0.5})", false},
        {"nineteen_digits", R"({"id":"a","count":1,"big":1000000000000000000})", false},
        {"leading_zero", R"({"id":"a","count":01})", false},
        {"minus_zero", R"({"id":"a","count":-0})", false},
        {"escape_in_text", R"({"id":"a\"b","count":1})", false},
        {"text_beyond_ascii", "{\"id\":\"\xc3\xa9\",\"count\":1}", false},
        // Long texts are scanned several bytes at a time: whatever the place of the byte at fault.
        {"long_text", "{\"id\":\"abcdefghijklmnopqrstuvwxyz0123456789 ~\x7f\",\"count\":1}", true},
        {"escape_deep_in_a_long_text", R"({"id":"abcdefghijklmnopq\rstu","count":1})", false},
        {"control_deep_in_a_long_text", "{\"id\":\"abcdefghijkl\tmnopqrstu\",\"count\":1}", false},
        {"beyond_ascii_deep_in_a_long_text", "{\"id\":\"abcdefghijklmnopqrs\xc3\xa9\",\"count\":1}", false},
        {"unclosed_long_text", R"({"id":"abcdefghijklmnopqrstuvwxyz)", false},
        {"unknown_enumeration_text", R"({"id":"a","count":1,"shade":"Pale"})", false},
        {"enumeration_as_object", R"({"id":"a","count":1,"shade":{"pale":null}})", false},
        {"record_as_array", R"(["a",1])", false},
        {"nested_record_as_array", R"({"id":"a","count":1,"parts":[["p"]]})", false},
        {"nested_missing_field", R"({"id":"a","count":1,"parts":[{}]})", false},
        {"held_value_too_deep", R"({"id":"a","count":1,"held":)" + std::string(127, '[') + std::string(127, ']') + "}",
         false},
        {"trailing_text", R"({"id":"a","count":1} x)", false},
        {"malformed_skipped_value", R"({"id":"a","count":1,"x":[1,]})", false},
        {"unclosed", R"({"id":"a","count":1)", false},
        {"empty", "", false},
    };
    for (const PlainCase& c : cases) {
        const std::optional<PlainWhole> plain = read_plain_document<PlainWhole>(c.text);
        EXPECT_EQ(plain.has_value(), c.read) << c.name;
        // Whatever the plain reader reads, the tree reads the same way.
        if (plain) {
            EXPECT_EQ(plain, through_tree(c.text)) << c.name;
        }
    }
}

}  // namespace
}  // namespace norvale::policy::doc
