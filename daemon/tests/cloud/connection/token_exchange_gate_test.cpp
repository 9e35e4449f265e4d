#include <gtest/gtest.h>

#include <thread>

#include "cloud/connection/token_exchange_gate.hpp"

namespace norvale::daemon {
namespace {

TEST(TokenExchangeGate, ADrainWithNothingInFlightIsIdleAndClosesTheGate) {
    TokenExchangeGate gate;
    EXPECT_EQ(gate.drain(std::chrono::seconds(10)), TokenExchangeDrainOutcome::idle);
    EXPECT_FALSE(gate.enter());
    EXPECT_EQ(gate.drain(std::chrono::seconds(10)), TokenExchangeDrainOutcome::idle);
    EXPECT_EQ(text(TokenExchangeDrainOutcome::idle), "idle");
}

TEST(TokenExchangeGate, ADrainWaitsForTheLastExchangeToLeave) {
    TokenExchangeGate gate;
    ASSERT_TRUE(gate.enter());
    ASSERT_TRUE(gate.enter());
    std::thread exchanges([&] {
        // Leave only once the drain has closed the gate, so it is really waiting.
        while (gate.enter()) {
            gate.leave();
            std::this_thread::yield();
        }
        gate.leave();
        gate.leave();
    });
    EXPECT_EQ(gate.drain(std::chrono::seconds(60)), TokenExchangeDrainOutcome::drained);
    exchanges.join();
    EXPECT_FALSE(gate.enter());
}

TEST(TokenExchangeGate, ADrainThatRunsOutOfTimeHasExpired) {
    for (const double seconds : {0.0, -1.0, 0.02}) {
        SCOPED_TRACE(seconds);
        TokenExchangeGate gate;
        ASSERT_TRUE(gate.enter());
        EXPECT_EQ(gate.drain(std::chrono::duration<double>(seconds)), TokenExchangeDrainOutcome::expired);
        // An exchange in flight may still leave a closed gate.
        gate.leave();
        EXPECT_FALSE(gate.enter());
    }
}

TEST(TokenExchangeGate, APassLeavesOnlyWhenItWasLetIn) {
    TokenExchangeGate gate;
    {
        const TokenExchangePass pass(gate);
        EXPECT_TRUE(pass.admitted());
        EXPECT_EQ(gate.drain(std::chrono::seconds(0)), TokenExchangeDrainOutcome::expired);
        const TokenExchangePass late(gate);
        EXPECT_FALSE(late.admitted());
    }
    EXPECT_EQ(gate.drain(std::chrono::seconds(0)), TokenExchangeDrainOutcome::idle);
    EXPECT_EQ(&TokenExchangeGate::shared(), &TokenExchangeGate::shared());
}

}  // namespace
}  // namespace norvale::daemon
