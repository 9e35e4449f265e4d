#include "norvale/contracts/machine_fingerprint.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace norvale::contracts {
namespace {

// Reference values: HMAC-SHA-256 under "norvale-vantor-fingerprint-v1" of the messages
// "ABCD-1234\n-", "-\nC02XK0AAJG5H" and "ABCD-1234\nC02XK0AAJG5H", computed independently.
constexpr const char* uuidOnly = "b6a25467b3c09cf446822bd7a26b5ea1cf77521dbbda227c3807663ba67de742";
constexpr const char* serialOnly = "1a9a34c95dcb4794d04f2cfcbc24c66f4bf047a45611150e1ff9941d4437b3e8";
constexpr const char* both = "2dc38fc863a69f712805f81f694daf92cd0c0649f17307a16dfd858ac0c01d84";

TEST(MachineFingerprint, HashesTheTrimmedIdentifiersWithADashForAMissingOne) {
    EXPECT_EQ(MachineFingerprint::compute("ABCD-1234", "C02XK0AAJG5H"), both);
    EXPECT_EQ(MachineFingerprint::compute(" ABCD-1234\n", "\tC02XK0AAJG5H \n"), both);
    EXPECT_EQ(MachineFingerprint::compute("ABCD-1234", std::nullopt), uuidOnly);
    EXPECT_EQ(MachineFingerprint::compute(std::nullopt, "C02XK0AAJG5H"), serialOnly);
}

TEST(MachineFingerprint, PlaceholderIdentifiersCountAsMissing) {
    for (const char* placeholder : {"  TO BE FILLED BY O.E.M.\n", "Default String", "System Serial Number", "None", "N/A", "0", "",
                                    " \n\t "}) {
        SCOPED_TRACE(placeholder);
        EXPECT_EQ(MachineFingerprint::compute("ABCD-1234", placeholder), uuidOnly);
        EXPECT_EQ(MachineFingerprint::compute(placeholder, "C02XK0AAJG5H"), serialOnly);
        EXPECT_EQ(MachineFingerprint::compute(placeholder, placeholder), std::nullopt);
    }
    EXPECT_EQ(MachineFingerprint::compute(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_NE(MachineFingerprint::compute("ABCD-1234", "00"), uuidOnly);
}

TEST(MachineFingerprint, KeepsTheLetterCaseOfTheIdentifiers) {
    EXPECT_NE(MachineFingerprint::compute("abcd-1234", "C02XK0AAJG5H"), both);
    EXPECT_THAT(MachineFingerprint::compute("abcd-1234", std::nullopt).value(), ::testing::MatchesRegex("[0-9a-f]{64}"));
}

TEST(MachineFingerprint, FallsBackToTheMachineIdWhenTheFirmwareGivesNothingUsable) {
    const platform::MachineIdentifiers firmware{"ABCD-1234\n", "C02XK0AAJG5H\n", "0123456789abcdef\n"};
    EXPECT_EQ(MachineFingerprint::fromIdentifiers(firmware), both);

    const platform::MachineIdentifiers placeholders{"Default string\n", "To be filled by O.E.M.\n", "ABCD-1234\n"};
    EXPECT_EQ(MachineFingerprint::fromIdentifiers(placeholders), uuidOnly);

    const platform::MachineIdentifiers unreadable{std::nullopt, std::nullopt, "ABCD-1234"};
    EXPECT_EQ(MachineFingerprint::fromIdentifiers(unreadable), uuidOnly);

    EXPECT_EQ(MachineFingerprint::fromIdentifiers({std::nullopt, "0", " "}), std::nullopt);
}

TEST(MachineFingerprint, CurrentIsComputedOnceAndStable) {
    const auto& first = MachineFingerprint::current();
    EXPECT_EQ(&first, &MachineFingerprint::current());
    EXPECT_EQ(first, MachineFingerprint::fromIdentifiers(platform::SystemMachineIdentifierReader().read()));
    if (first) {
        EXPECT_THAT(*first, ::testing::MatchesRegex("[0-9a-f]{64}"));
    }
}

}  // namespace
}  // namespace norvale::contracts
