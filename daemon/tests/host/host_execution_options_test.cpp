#include "settings/host_execution_options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;
using Arguments = std::vector<std::string>;

HostExecutionOptions console(std::optional<std::chrono::seconds> runFor = std::nullopt) {
    HostExecutionOptions options;
    options.runInConsole = true;
    options.runFor = runFor;
    return options;
}

struct ParseCase {
    const char* name;
    Arguments arguments;
    HostExecutionOptions expected;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class HostOptionsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HostOptionsParse, GivesTheOptions) {
    const auto parsed = HostExecutionOptions::parse(GetParam().arguments);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsParse,
    ::testing::Values(
        ParseCase{"nothing", {}, {}},
        ParseCase{"console", {"--console"}, console()},
        ParseCase{"once", {"--once"}, [] { auto o = console(); o.runOnce = true; return o; }()},
        ParseCase{"help", {"--help"}, [] { HostExecutionOptions o; o.showHelp = true; return o; }()},
        ParseCase{"short help", {"-h"}, [] { HostExecutionOptions o; o.showHelp = true; return o; }()},
        ParseCase{"seconds as a word", {"--run-for-seconds", "90"}, console(90s)},
        ParseCase{"seconds after =", {"--run-for-seconds=90"}, console(90s)},
        ParseCase{"seconds with a plus", {"--run-for-seconds", "+5"}, console(5s)},
        ParseCase{"duration", {"--run-for", "00:00:30"}, console(30s)},
        ParseCase{"short duration pieces", {"--run-for=1:2:3"}, console(3723s)},
        ParseCase{"empty pieces dropped", {"--run-for", "1::2:3"}, console(3723s)},
        ParseCase{"leading colon dropped", {"--run-for", ":00:00:30:"}, console(30s)},
        ParseCase{"the later run time wins", {"--run-for-seconds", "5", "--run-for", "00:01:00"}, console(60s)},
        ParseCase{"forwarded in order", {"alpha", "--pair", "--console"},
                  [] { auto o = console(); o.forwardedArgs = {"alpha", "--pair"}; return o; }()},
        ParseCase{"options are case-sensitive", {"--Console", "-H"},
                  [] { HostExecutionOptions o; o.forwardedArgs = {"--Console", "-H"}; return o; }()}));

struct ErrorCase {
    const char* name;
    Arguments arguments;
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class HostOptionsError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(HostOptionsError, FailsWithTheMessage) {
    const auto parsed = HostExecutionOptions::parse(GetParam().arguments);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, GetParam().message);
}

constexpr const char* kSeconds = "--run-for-seconds must be a positive integer number of seconds.";
constexpr const char* kDuration = "--run-for must be a positive duration such as 00:00:30.";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOptionsError,
    ::testing::Values(
        ErrorCase{"seconds missing", {"--run-for-seconds"}, "--run-for-seconds requires a value."},
        ErrorCase{"seconds blank", {"--run-for-seconds", " \t\n"}, "--run-for-seconds requires a value."},
        ErrorCase{"duration missing", {"--console", "--run-for"}, "--run-for requires a value."},
        ErrorCase{"seconds empty after =", {"--run-for-seconds="}, kSeconds},
        ErrorCase{"seconds with a space", {"--run-for-seconds", " 30"}, kSeconds},
        ErrorCase{"an option taken as the value", {"--run-for-seconds", "--once"}, kSeconds},
        ErrorCase{"zero seconds", {"--run-for-seconds", "0"}, kSeconds},
        ErrorCase{"negative seconds", {"--run-for-seconds=-5"}, kSeconds},
        ErrorCase{"twenty digits", {"--run-for-seconds", "12345678901234567890"}, kSeconds},
        ErrorCase{"a fraction", {"--run-for-seconds", "1.5"}, kSeconds},
        ErrorCase{"two signs", {"--run-for-seconds", "+-5"}, kSeconds},
        ErrorCase{"zero duration", {"--run-for", "00:00:00"}, kDuration},
        ErrorCase{"sixty minutes", {"--run-for", "00:60:00"}, kDuration},
        ErrorCase{"sixty seconds", {"--run-for", "00:00:60"}, kDuration},
        ErrorCase{"negative hours", {"--run-for", "-1:00:00"}, kDuration},
        ErrorCase{"two pieces", {"--run-for", "00:30"}, kDuration},
        ErrorCase{"hours beyond 64 bits of seconds", {"--run-for=9223372036854775807:00:00"}, kDuration},
        ErrorCase{"empty duration after =", {"--run-for="}, kDuration},
        ErrorCase{"once then a run time", {"--once", "--run-for", "00:00:30"}, "Use either --once or --run-for, not both."},
        ErrorCase{"a run time then once", {"--run-for-seconds=9", "--once"}, "Use either --once or --run-for, not both."},
        ErrorCase{"help does not hide a bad value", {"--help", "--run-for-seconds", "x"}, kSeconds}));

TEST(HostOptionsUsage, IsTheElevenLinesWithDescriptionsAtColumn32) {
    const std::string text(HostExecutionOptions::usageText);
    EXPECT_FALSE(text.ends_with('\n'));
    std::vector<std::string> lines;
    for (std::size_t start = 0;;) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "Norvale monitor host options:");
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(lines[i].substr(0, 2), "  ") << i;
        EXPECT_NE(lines[i][31], ' ') << i;
        EXPECT_EQ(lines[i][30], ' ') << i;
    }
    EXPECT_EQ(lines[6], "");
    EXPECT_EQ(lines[9].substr(0, 10), "         [");
    EXPECT_EQ(lines[10], "  --install-safeguards <path>");
}

}  // namespace
}  // namespace norvale::daemon
