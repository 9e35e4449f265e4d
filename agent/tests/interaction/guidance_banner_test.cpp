#include "interaction/guidance_banner.hpp"

#include <gtest/gtest.h>

namespace norvale::agent {
namespace {

using contracts::CompanionGuidanceResponse;
using GuidanceBanner::Ignore;
using GuidanceBanner::Open;
using GuidanceBanner::Reply;

struct ResolveRow {
    const char* name;
    std::string action;
    GuidanceBannerInfo info;
    GuidanceBanner::Resolution expected;
};

TEST(GuidanceBannerTest, ResolvesEachActionOfABanner) {
    const GuidanceBannerInfo twoReplies{"m-1", {"On my way", "Five more minutes"}};
    const std::vector<ResolveRow> rows = {
        {"first_reply", "norvale.guidance.reply.0", twoReplies,
         Reply{"m-1", CompanionGuidanceResponse{"m-1", "On my way", "responded"}}},
        {"second_reply", "norvale.guidance.reply.1", twoReplies,
         Reply{"m-1", CompanionGuidanceResponse{"m-1", "Five more minutes", "responded"}}},
        {"index_past_the_replies", "norvale.guidance.reply.2", twoReplies, Ignore{}},
        {"letter_for_index", "norvale.guidance.reply.a", twoReplies, Ignore{}},
        {"no_index", "norvale.guidance.reply.", twoReplies, Ignore{}},
        {"negative_index", "norvale.guidance.reply.-1", twoReplies, Ignore{}},
        {"index_with_trailing_text", "norvale.guidance.reply.1x", twoReplies, Ignore{}},
        {"huge_index", "norvale.guidance.reply.99999999999999999999999", twoReplies, Ignore{}},
        {"reply_without_replies", "norvale.guidance.reply.0", GuidanceBannerInfo{"m-1", {}}, Ignore{}},
        {"dismissed", std::string(GuidanceBannerIds::dismissAction), twoReplies,
         Reply{"m-1", CompanionGuidanceResponse{"m-1", "", "dismissed"}}},
        {"banner_clicked", std::string(GuidanceBannerIds::defaultAction), twoReplies, Open{}},
        {"unknown_action", "norvale.guidance.other", twoReplies, Ignore{}},
        {"no_message_id_dismissed", std::string(GuidanceBannerIds::dismissAction), GuidanceBannerInfo{"", {"a"}},
         Ignore{}},
        {"no_message_id_clicked", std::string(GuidanceBannerIds::defaultAction), GuidanceBannerInfo{"", {"a"}},
         Ignore{}},
        {"no_message_id_reply", "norvale.guidance.reply.0", GuidanceBannerInfo{"", {"a"}}, Ignore{}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GuidanceBanner::resolve(row.action, row.info), row.expected);
    }
}

TEST(GuidanceNotificationDelegateTest, AnswersOrOpensAsTheBannerWasUsed) {
    struct Answer {
        CompanionGuidanceResponse response;
        std::string via;
    };
    std::vector<Answer> answers;
    int opened = 0;
    GuidanceNotificationDelegate delegate(
        [&](CompanionGuidanceResponse response, std::string via) { answers.push_back({response, via}); },
        [&] { ++opened; });
    GuidanceBannerDelegate& asDesktopSees = delegate;
    const GuidanceBannerInfo info{"m-2", {"Yes", "No"}};

    asDesktopSees.bannerAction(GuidanceBannerIds::defaultAction, info);
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(answers.empty());

    asDesktopSees.bannerAction("norvale.guidance.reply.1", info);
    asDesktopSees.bannerAction(GuidanceBannerIds::dismissAction, info);
    asDesktopSees.bannerAction("norvale.guidance.reply.7", info);
    asDesktopSees.bannerAction(GuidanceBannerIds::dismissAction, GuidanceBannerInfo{});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].response, (CompanionGuidanceResponse{"m-2", "No", "responded"}));
    EXPECT_EQ(answers[0].via, "banner_action");
    EXPECT_EQ(answers[1].response, (CompanionGuidanceResponse{"m-2", "", "dismissed"}));
    EXPECT_EQ(answers[1].via, "banner_dismiss");
    EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace norvale::agent
