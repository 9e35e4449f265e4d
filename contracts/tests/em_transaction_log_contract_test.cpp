#include "norvale/contracts/em_transaction_log_contract.hpp"

#include <gtest/gtest.h>

#include "norvale/platform/testing/scoped_time_zone.hpp"

namespace norvale::contracts {
namespace {

TEST(EmTransactionLogContract, PrimaryDirectoryAppendsOneComponentWithOneSeparator) {
    const struct {
        const char* root;
        const char* expected;
    } cases[] = {
        {"/Library/Application Support/Norvale", "/Library/Application Support/Norvale/logs/em"},
        {"/Library/Application Support/Norvale/", "/Library/Application Support/Norvale/logs/em"},
        {"/", "/logs/em"},
        {"relative/root", "relative/root/logs/em"},
    };
    for (const auto& c : cases) EXPECT_EQ(EmTransactionLogContract::primaryDirectory(c.root), c.expected) << c.root;
}

TEST(EmTransactionLogContract, FileNameCarriesTheUtcDateWhateverTheLocalZone) {
    using namespace std::chrono;
    const auto at = [](year_month_day day, microseconds sinceMidnight) { return Timestamp(sys_days(day)) + sinceMidnight; };
    const struct {
        Timestamp instant;
        const char* expected;
    } cases[] = {
        {at(2026y / December / 14, 0us), "em-transactions-20261214.jsonl"},
        {at(2026y / December / 13, hours(24) - 1us), "em-transactions-20261213.jsonl"},
        // 00:30 of the 14th in the zone below, still the 13th in UTC.
        {at(2026y / December / 13, hours(15) + minutes(30)), "em-transactions-20261213.jsonl"},
        {at(2024y / February / 29, hours(12)), "em-transactions-20240229.jsonl"},
        {at(1y / January / 1, 0us), "em-transactions-00010101.jsonl"},
        {at(1969y / December / 31, hours(23)), "em-transactions-19691231.jsonl"},
    };
    const platform::testing::ScopedTimeZone ahead("JST-9");
    for (const auto& c : cases) EXPECT_EQ(EmTransactionLogContract::fileName(c.instant), c.expected) << c.expected;
}

}  // namespace
}  // namespace norvale::contracts
