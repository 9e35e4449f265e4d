// Keys looked up by name beside a record, and texts matched against an enumeration.
#include "doc/document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norvale::policy::doc {
namespace {

struct Extras {
    std::optional<std::string> label;
    std::optional<std::int32_t> weight;
    bool flagged = false;
    std::string note = "none";

    static constexpr auto describe() {
        using R = Extras;
        return record<R>("Extras", optional("label", &R::label), optional("weight", &R::weight),
                         defaulted("flagged", &R::flagged), defaulted("note", &R::note, [] { return std::string("none"); }));
    }
    bool operator==(const Extras&) const = default;
};

Extras beside(const char* text) {
    auto tree = parse_document_tree(text);
    EXPECT_TRUE(tree.has_value());
    return read_beside<Extras>(*tree);
}

TEST(ReadBeside, TakesWellTypedValuesAndTreatsOthersAsAbsent) {
    EXPECT_EQ(beside(R"({"label":"x","weight":3,"flagged":true,"note":"n","other":[1]})"),
              (Extras{"x", 3, true, "n"}));
    // wrong types, out-of-range integers and null fall back to the defaults without failing
    EXPECT_EQ(beside(R"({"label":42,"weight":2147483648,"flagged":"true","note":null})"), Extras{});
    EXPECT_EQ(beside(R"({"flagged":1,"weight":1.5})"), Extras{});
    EXPECT_EQ(beside(R"({"label":null})"), Extras{});
}

TEST(ReadBeside, ArraysAndScalarsHoldNoKeys) {
    EXPECT_EQ(beside(R"(["x",3,true,"n"])"), Extras{});
    EXPECT_EQ(beside("null"), Extras{});
    EXPECT_EQ(beside(R"("label")"), Extras{});
}

TEST(ReadBeside, LastOccurrenceOfARepeatedKeyDecides) {
    EXPECT_EQ(beside(R"({"label":"a","label":"b"})").label, "b");
    EXPECT_EQ(beside(R"({"label":"a","label":7})").label, std::nullopt);
}

enum class Shade { light, dark };

constexpr auto describe_enum(Shade) { return enumeration<Shade>("Shade", {{Shade::light, "light"}, {Shade::dark, "dark"}}); }

TEST(EnumFromText, MatchesBytesExactly) {
    EXPECT_EQ(enum_from_text<Shade>("dark"), Shade::dark);
    EXPECT_EQ(enum_from_text<Shade>("light"), Shade::light);
    EXPECT_EQ(enum_from_text<Shade>("Dark"), std::nullopt);
    EXPECT_EQ(enum_from_text<Shade>(" dark"), std::nullopt);
    EXPECT_EQ(enum_from_text<Shade>(""), std::nullopt);
}

}  // namespace
}  // namespace norvale::policy::doc
