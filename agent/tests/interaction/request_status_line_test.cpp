#include "interaction/request_status_line.hpp"

#include <gtest/gtest.h>

#include "interaction/interaction_fakes.hpp"
#include "norvale/platform/testing/scoped_time_zone.hpp"

namespace norvale::agent {
namespace {

using nlohmann::json;
using platform::WallTime;
using testing::TransactionLogInFolder;

struct DecisionRow {
    const char* name;
    std::optional<std::string> statusId;
    std::optional<std::string> decidedId;
    bool clears;
};

TEST(TimeRequestActivityTest, DecisionClearsOnlyTheSameRequestIgnoringCase) {
    const std::vector<DecisionRow> rows = {
        {"same", "req-1", "req-1", true},
        {"differs_in_case", "Req-ABC", "req-abc", true},
        {"other_request", "req-1", "req-2", false},
        {"status_without_id", std::nullopt, "req-1", false},
        {"decision_without_id", "req-1", std::nullopt, false},
        {"empty_status_id", "", "", false},
        {"spaces_only_status_id", "  \t ", "  \t ", false},
        {"leading_space_kept", " req-1", "req-1", false},
        {"trailing_space_kept", "req-1 ", "req-1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TimeRequestActivity::decisionClearsStatus(row.statusId, row.decidedId), row.clears);
    }
}

WallTime at(std::int64_t seconds) { return WallTime(std::chrono::seconds(seconds)); }

TEST(RequestStatusLineTest, FollowsTheAskAndItsFeedback) {
    TransactionLogInFolder log;
    RequestStatusLine line(log.log());
    EXPECT_FALSE(line.current().has_value());

    line.showAsking(at(100));
    EXPECT_EQ(line.current(), (RequestStatus{"Asking for more time…", std::nullopt, std::nullopt, at(100)}));
    line.showFeedback({"Sent to your parent.", true, "req-1"}, at(105));
    EXPECT_EQ(line.current(), (RequestStatus{"Sent to your parent.", true, "req-1", at(105)}));
    EXPECT_TRUE(log.lines().empty());
}

struct NoticeRow {
    const char* name;
    std::optional<std::string> statusId;
    std::string kind;
    std::optional<std::string> noticeId;
    bool clears;
};

TEST(RequestStatusLineTest, ClearedByTheDecisionOnItsOwnRequestOnly) {
    const std::vector<NoticeRow> rows = {
        {"denied_differing_in_case", "5E0C-AB", "time_request_denied", "5e0c-ab", true},
        {"approved", "5E0C-AB", "time_request_approved", "5E0C-AB", true},
        {"another_request", "5E0C-AB", "time_request_denied", "5E0C-AC", false},
        {"another_kind", "5E0C-AB", "warning", "5E0C-AB", false},
        {"kind_not_lower_case", "5E0C-AB", "Time_Request_Denied", "5E0C-AB", false},
        {"notice_without_id", "5E0C-AB", "time_request_denied", std::nullopt, false},
        {"status_without_id", std::nullopt, "time_request_approved", "5E0C-AB", false},
        {"status_of_spaces", "   ", "time_request_approved", "   ", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TransactionLogInFolder log;
        RequestStatusLine line(log.log());
        line.showFeedback({"Sent.", true, row.statusId}, at(100));
        line.receive(row.kind, row.noticeId);

        EXPECT_EQ(line.current().has_value(), !row.clears);
        if (row.clears) {
            const json cleared = log.only("request_status_cleared");
            EXPECT_EQ(cleared.at("kind"), "ui");
            EXPECT_EQ(cleared.at("payload"), (json{{"reason", "decided"}, {"request_id", *row.statusId}}));
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(RequestStatusLineTest, DecisionWithoutALineDoesNothing) {
    TransactionLogInFolder log;
    RequestStatusLine line(log.log());
    line.receive("time_request_approved", "req-1");
    EXPECT_FALSE(line.current().has_value());
    EXPECT_TRUE(log.lines().empty());
}

// Los Angeles is behind UTC, so its days and UTC's part at different instants: a line must follow
// the local day, not the UTC one.
TEST(RequestStatusLineTest, ClearedAtTheFirstCheckOfANewLocalDay) {
    platform::testing::ScopedTimeZone zone("America/Los_Angeles");
    // 2026-01-15 23:50 in Los Angeles (UTC-8) is 2026-01-16 07:50 UTC.
    const std::int64_t lateEvening = 1'768'549'800;
    ASSERT_EQ(lateEvening % 86'400, (7 * 60 + 50) * 60);

    TransactionLogInFolder log;
    RequestStatusLine line(log.log());
    line.showAsking(at(lateEvening));

    line.checkDay(at(lateEvening + 9 * 60));  // 23:59, same local day
    ASSERT_TRUE(line.current().has_value());
    line.checkDay(at(lateEvening + 11 * 60));  // 00:01 the next local day, still the same UTC day
    EXPECT_FALSE(line.current().has_value());
    EXPECT_EQ(log.only("request_status_cleared").at("payload"),
              (json{{"reason", "day_rollover"}, {"request_id", nullptr}}));

    // 15:40 to 16:20 crosses midnight UTC but not the local day.
    const std::int64_t afternoon = lateEvening + 15 * 3600 + 50 * 60;
    line.showFeedback({"Sent.", true, "req-4"}, at(afternoon));
    line.checkDay(at(afternoon + 40 * 60));
    EXPECT_TRUE(line.current().has_value());
    line.checkDay(at(afternoon + 9 * 3600));  // 00:40 the next local day
    EXPECT_FALSE(line.current().has_value());
    EXPECT_EQ(log.lines().back().at("payload"), (json{{"reason", "day_rollover"}, {"request_id", "req-4"}}));
}

}  // namespace
}  // namespace norvale::agent
