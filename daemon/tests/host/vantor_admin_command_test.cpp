#include "entry/vantor_admin_command.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvale::daemon {
namespace {

using Arguments = std::vector<std::string>;
using Pair = VantorAdminCommand::Pair;

Pair pairWith(std::string code, std::function<void(Pair&)> edit = nullptr) {
    Pair pair;
    pair.pairingCode = std::move(code);
    if (edit) edit(pair);
    return pair;
}

struct ParseCase {
    const char* name;
    Arguments arguments;
    std::optional<VantorAdminCommand> expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class AdminCommandParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AdminCommandParse, GivesTheCommandOrServiceMode) {
    const auto parsed = VantorAdminCommand::parse(GetParam().arguments);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminCommandParse,
    ::testing::Values(
        ParseCase{"no arguments", {}, std::nullopt},
        ParseCase{"a host option first", {"--once", "--pair", "--pairing-code", "1"}, std::nullopt},
        ParseCase{"help first", {"--help"}, std::nullopt},
        ParseCase{"a command word in another case", {"--Pair"}, std::nullopt},
        ParseCase{"a command word with =", {"--install-safeguards=/tmp/a.json"}, std::nullopt},
        ParseCase{"install", {"--install-safeguards", " /tmp/a.json"}, VantorAdminCommand::installSafeguards(" /tmp/a.json")},
        ParseCase{"pair with defaults", {"--pair", "--pairing-code", "123456"}, VantorAdminCommand::pair(pairWith("123456"))},
        ParseCase{"pair with every option",
                  {"--pair", "--cancel-file", "/tmp/stop", "--pairing-code", "12-34", "--device-name", "Den",
                   "--api-url", "https://api.example", "--timeout-seconds", "+7"},
                  VantorAdminCommand::pair(pairWith("12-34", [](Pair& p) {
                      p.deviceName = "Den";
                      p.apiUrl = "https://api.example";
                      p.timeoutSeconds = 7;
                      p.cancelFile = "/tmp/stop";
                  }))},
        ParseCase{"the last value wins", {"--pair", "--pairing-code", "1", "--pairing-code", "2"},
                  VantorAdminCommand::pair(pairWith("2"))},
        ParseCase{"a value may look like an option", {"--pair", "--pairing-code", "--device-name"},
                  VantorAdminCommand::pair(pairWith("--device-name"))},
        ParseCase{"a timeout with leading zeros", {"--pair", "--pairing-code", "9", "--timeout-seconds", "007"},
                  VantorAdminCommand::pair(pairWith("9", [](Pair& p) { p.timeoutSeconds = 7; }))},
        ParseCase{"an empty value is kept", {"--pair", "--pairing-code", "9", "--device-name", ""},
                  VantorAdminCommand::pair(pairWith("9"))},
        ParseCase{"wait alone", {"--pair-wait"}, VantorAdminCommand::pairWait({})},
        ParseCase{"wait with options", {"--pair-wait", "--device-name", "Den", "--cancel-file", "/tmp/c"},
                  VantorAdminCommand::pairWait(pairWith("", [](Pair& p) {
                      p.deviceName = "Den";
                      p.cancelFile = "/tmp/c";
                  }))}));

struct ErrorCase {
    const char* name;
    Arguments arguments;
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class AdminCommandError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AdminCommandError, FailsWithTheMessage) {
    const auto parsed = VantorAdminCommand::parse(GetParam().arguments);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, GetParam().message);
}

constexpr const char* kOnePath = "--install-safeguards needs one path.";
constexpr const char* kTimeout = "--timeout-seconds must be a positive integer.";

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminCommandError,
    ::testing::Values(
        ErrorCase{"install without a path", {"--install-safeguards"}, kOnePath},
        ErrorCase{"install with an empty path", {"--install-safeguards", ""}, kOnePath},
        ErrorCase{"install with two paths", {"--install-safeguards", "/a", "/b"}, kOnePath},
        ErrorCase{"install followed by help", {"--install-safeguards", "/a", "--help"}, kOnePath},
        ErrorCase{"pair alone", {"--pair"}, "--pair needs --pairing-code."},
        ErrorCase{"pair without a code", {"--pair", "--device-name", "Den"}, "--pair needs --pairing-code."},
        ErrorCase{"code without its value", {"--pair", "--pairing-code"}, "--pairing-code requires a value."},
        ErrorCase{"url without its value", {"--pair", "--pairing-code", "1", "--api-url"}, "--api-url requires a value."},
        ErrorCase{"empty code", {"--pair", "--pairing-code", ""}, "--pairing-code is empty."},
        ErrorCase{"empty code on wait", {"--pair-wait", "--pairing-code", ""}, "--pairing-code is empty."},
        ErrorCase{"unknown pair option", {"--pair", "--code", "1"}, "Unknown --pair option --code."},
        ErrorCase{"unknown wait option", {"--pair-wait", "--bogus", "1"}, "Unknown --pair-wait option --bogus."},
        ErrorCase{"unknown before missing value", {"--pair", "--bogus"}, "Unknown --pair option --bogus."},
        ErrorCase{"help inside a pair command", {"--pair", "--pairing-code", "1", "--help"}, "Unknown --pair option --help."},
        ErrorCase{"wait sends no code", {"--pair-wait", "--pairing-code", "1"},
                  "--pair-wait sends no code: it waits for the last claim."},
        ErrorCase{"zero timeout", {"--pair", "--pairing-code", "1", "--timeout-seconds", "0"}, kTimeout},
        ErrorCase{"negative timeout", {"--pair", "--pairing-code", "1", "--timeout-seconds", "-5"}, kTimeout},
        ErrorCase{"fractional timeout", {"--pair-wait", "--timeout-seconds", "1.5"}, kTimeout},
        ErrorCase{"word timeout", {"--pair", "--pairing-code", "1", "--timeout-seconds", "abc"}, kTimeout},
        ErrorCase{"spaced timeout", {"--pair", "--pairing-code", "1", "--timeout-seconds", " 7"}, kTimeout},
        ErrorCase{"empty timeout", {"--pair", "--pairing-code", "1", "--timeout-seconds", ""}, kTimeout}));

struct ResultCase {
    const char* name;
    std::string_view key;
    std::string_view word;
    std::string detail;
    bool success;
    VantorAdminResult expected;
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }

class AdminResultLine : public ::testing::TestWithParam<ResultCase> {};

TEST_P(AdminResultLine, IsOneLineWithTheStatus) {
    const ResultCase& c = GetParam();
    EXPECT_EQ(VantorAdminResult::make(c.key, c.word, c.detail, c.success), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdminResultLine,
    ::testing::Values(
        ResultCase{"two lines", "vantor_pair", "failed", "status: odd\nmore\n", false,
                   {"VERDICT vantor_pair=failed(status: odd more)", 1}},
        ResultCase{"no detail", "vantor_pair", "failed", "", false, {"VERDICT vantor_pair=failed", 1}},
        ResultCase{"only line ends", "vantor_pair", "failed", "\r\n\n\v", false, {"VERDICT vantor_pair=failed", 1}},
        ResultCase{"every kind of break", "vantor_safeguards", "write_failed",
                   "a\r\nb\fc\vd\rE\xC2\x85" "f\xE2\x80\xA8g\xE2\x80\xA9h", false,
                   {"VERDICT vantor_safeguards=write_failed(a b c d E f g h)", 1}},
        ResultCase{"other text kept", "vantor_pair", "failed", "  x = (y)\t", false,
                   {"VERDICT vantor_pair=failed(  x = (y)\t)", 1}},
        ResultCase{"success whatever the word", "vantor_pair", "still_waiting", "", true,
                   {"VERDICT vantor_pair=still_waiting", 0}},
        ResultCase{"paired", "vantor_pair", "paired", "dev-1", true, {"VERDICT vantor_pair=paired(dev-1)", 0}}));

}  // namespace
}  // namespace norvale::daemon
