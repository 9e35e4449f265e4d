#include "model/setup_gate.hpp"

#include <gtest/gtest.h>

namespace norvale::app {
namespace {

TEST(SetupGate, PairedOnlyWithRemoteSyncOnAndADeviceIdThatIsMoreThanBlanks) {
    struct Case {
        bool remoteEnabled;
        const char* deviceId;
        bool paired;
    };
    const Case cases[] = {
        {true, "dev-42", true},
        {true, "  dev-42\n", true},
        {true, "", false},
        {true, "  \n", false},
        {true, "\t\r\n", false},
        {false, "dev-42", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SetupGate::isPaired(c.remoteEnabled, c.deviceId), c.paired)
            << "enabled " << c.remoteEnabled << ", id \"" << c.deviceId << "\"";
    }
}

}  // namespace
}  // namespace norvale::app
