#include "companion/connection_slots.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace norvale::daemon {
namespace {

using Refusal = ConnectionSlots::Refusal;

TEST(ConnectionSlots, TheShareIsAQuarterOfTheSlotsAndAtLeastOne) {
    for (const auto& [total, share] : std::vector<std::pair<int, int>>{{32, 8}, {33, 8}, {4, 1}, {3, 1}, {1, 1}, {0, 1}}) {
        EXPECT_EQ(ConnectionSlots::fairShare(total), share) << total;
    }
}

TEST(ConnectionSlots, NoAccountHoldsMoreThanItsShareSoEveryOtherFindsASlot) {
    ConnectionSlots slots(32, ConnectionSlots::fairShare(32));
    std::vector<ConnectionSlots::Slot> flooder;
    for (int i = 0; i < 8; ++i) {
        auto slot = slots.tryTake(1001);
        ASSERT_TRUE(slot.has_value()) << i;
        flooder.push_back(std::move(*slot));
    }
    EXPECT_EQ(slots.tryTake(1001).error(), Refusal::shareTaken);
    EXPECT_EQ(slots.inUse(), 8);

    // Root, another account and a peer without identity each still find theirs; the peers without
    // identity share one account's share.
    auto root = slots.tryTake(0);
    auto other = slots.tryTake(1002);
    ASSERT_TRUE(root.has_value() && other.has_value());
    std::vector<ConnectionSlots::Slot> unknown;
    for (int i = 0; i < 8; ++i) unknown.push_back(std::move(*slots.tryTake(std::nullopt)));
    EXPECT_EQ(slots.tryTake(std::nullopt).error(), Refusal::shareTaken);

    // A slot given back is the account's to take again, once.
    flooder.pop_back();
    EXPECT_EQ(slots.inUse(), 17);
    auto again = slots.tryTake(1001);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(slots.tryTake(1001).error(), Refusal::shareTaken);
    again->release();
    again->release();  // once only
    EXPECT_EQ(slots.inUse(), 17);
}

TEST(ConnectionSlots, TheTotalBoundsEveryAccountTogether) {
    ConnectionSlots slots(4, 2);
    std::vector<ConnectionSlots::Slot> held;
    for (const std::uint32_t uid : {1001u, 1001u, 1002u, 1002u}) held.push_back(std::move(*slots.tryTake(uid)));
    EXPECT_EQ(slots.tryTake(0).error(), Refusal::allTaken);
    held.clear();
    EXPECT_EQ(slots.inUse(), 0);
    EXPECT_TRUE(slots.tryTake(0).has_value());
}

}  // namespace
}  // namespace norvale::daemon
