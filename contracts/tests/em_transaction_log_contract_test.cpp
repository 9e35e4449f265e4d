#include "norvale/contracts/em_transaction_log_contract.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace norvale::contracts
