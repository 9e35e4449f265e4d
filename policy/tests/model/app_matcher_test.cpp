#include "model/app_matcher.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "doc/document.hpp"

namespace norvale::policy {
namespace {

TEST(AppMatcherKind, HasTwentyKindsWithDistinctTypeTexts) {
    constexpr auto desc = describe_enum(AppMatcherKind{});
    EXPECT_EQ(desc.values.size(), 20u);
    std::set<std::string_view> texts;
    for (std::size_t i = 0; i < desc.values.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(desc.values[i].value), i) << "declaration order";
        texts.insert(desc.values[i].text);
        EXPECT_EQ(app_matcher_kind_from_text(desc.values[i].text), desc.values[i].value);
    }
    EXPECT_EQ(texts.size(), 20u);
    EXPECT_EQ(doc::enum_text(AppMatcherKind::process_name_equals), "process_name_equals");
    EXPECT_EQ(doc::enum_text(AppMatcherKind::category_equals), "category_equals");
}

TEST(AppMatcherKind, IsFoundByExactTextOnly) {
    EXPECT_EQ(app_matcher_kind_from_text("domain_suffix"), AppMatcherKind::domain_suffix);
    EXPECT_EQ(app_matcher_kind_from_text("Domain_Suffix"), std::nullopt);
    EXPECT_EQ(app_matcher_kind_from_text(" domain_suffix"), std::nullopt);
    EXPECT_EQ(app_matcher_kind_from_text(""), std::nullopt);
}

TEST(AppMatcherKind, IsReadAndWrittenByTheDocumentLayer) {
    const auto read = doc::read_tree<AppMatcherKind>(doc::Json("exact_path"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, AppMatcherKind::exact_path);
    EXPECT_EQ(doc::write_json(AppMatcherKind::url_contains), "\"url_contains\"");

    const auto wrong = doc::read_tree<AppMatcherKind>(doc::Json("Exact_Path"));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().message.find("`process_name_equals`"), std::string::npos) << wrong.error().message;
    EXPECT_NE(wrong.error().message.find("`category_equals`"), std::string::npos) << wrong.error().message;
}

}  // namespace
}  // namespace norvale::policy
