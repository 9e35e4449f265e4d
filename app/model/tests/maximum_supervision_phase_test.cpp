#include "model/maximum_supervision_phase.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace norvale::app {
namespace {

// Every case with every payload it can carry: two of them are equal exactly when they are the same
// entry of this list, so a comparison that ignores the case or the payload is caught.
TEST(MaximumSupervisionValues, AreEqualExactlyWhenCaseAndPayloadAgree) {
    using namespace maximum_supervision;
    const std::vector<Phase> phases = {
        TurningOnSafeguards{},
        WaitingForFullDiskAccess{},
        WaitingForFullDiskAccess{false},
        WaitingForFullDiskAccess{true},
        Finished{On{}},
        Finished{SafeguardsFailed{}},
        Finished{OnWithoutSafariRepair{TimedOut{}}},
        Finished{OnWithoutSafariRepair{TimedOut{false}}},
        Finished{OnWithoutSafariRepair{TimedOut{true}}},
        Finished{OnWithoutSafariRepair{Skipped{}}},
        Finished{OnWithoutSafariRepair{Skipped{false}}},
        Finished{OnWithoutSafariRepair{Skipped{true}}},
    };
    for (std::size_t i = 0; i < phases.size(); ++i) {
        for (std::size_t j = 0; j < phases.size(); ++j) {
            EXPECT_EQ(phases[i] == phases[j], i == j) << i << " against " << j;
        }
        const Phase copy = phases[i];
        EXPECT_EQ(copy, phases[i]) << i;
    }
}

}  // namespace
}  // namespace norvale::app
