#include "norvale/platform/signals.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

stack_t currentStack() {
    stack_t stack{};
    ::sigaltstack(nullptr, &stack);
    return stack;
}

TEST(AlternateSignalStack, IsTheThreadsOwnWhileItLivesAndThePreviousOneComesBack) {
    std::thread([] {
        const stack_t before = currentStack();
        EXPECT_FALSE(AlternateSignalStack::inUseOnThisThread());
        {
            const AlternateSignalStack outer;
            ASSERT_TRUE(outer.active());
            EXPECT_TRUE(AlternateSignalStack::inUseOnThisThread());
            const stack_t set = currentStack();
            EXPECT_EQ(set.ss_size, AlternateSignalStack::size);
            EXPECT_EQ(set.ss_flags & SS_DISABLE, 0);
            {
                const AlternateSignalStack inner;
                EXPECT_NE(currentStack().ss_sp, set.ss_sp);
                EXPECT_TRUE(AlternateSignalStack::inUseOnThisThread());
            }
            EXPECT_EQ(currentStack().ss_sp, set.ss_sp);
            EXPECT_TRUE(AlternateSignalStack::inUseOnThisThread());
        }
        const stack_t after = currentStack();
        EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE);
        if ((before.ss_flags & SS_DISABLE) == 0) {
            EXPECT_EQ(after.ss_sp, before.ss_sp);
        }
        EXPECT_FALSE(AlternateSignalStack::inUseOnThisThread());
    }).join();
}

}  // namespace
}  // namespace norvale::platform
