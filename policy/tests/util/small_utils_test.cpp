// parse_hhmm, normalize_app_name, normalize_warning_thresholds, the table keys and the text of a civil date.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/app_name.hpp"
#include "util/civil_date.hpp"
#include "util/keys.hpp"
#include "util/time_of_day.hpp"
#include "util/warning_thresholds.hpp"

namespace norvale::policy {
namespace {

TEST(ParseHhmm, ReadsHoursMinutesAndSeconds) {
    struct Case {
        const char* text;
        std::int64_t seconds;
    };
    for (const Case c : {Case{"07:30", 27000}, Case{" \t07:30 \xc2\xa0", 27000}, Case{"07:30:15", 27015},
                         Case{"7:30", 27000}, Case{"00:00", 0}, Case{"00:00:00", 0}, Case{"23:59", 86340},
                         Case{"23:59:59", 86399}}) {
        const auto parsed = parse_hhmm(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.seconds) << c.text;
    }
}

TEST(ParseHhmm, RefusesOtherFormsWithTheTrimmedText) {
    for (const char* text : {"24:00", "24:00:00", "7h30", " 7h30 ", "", "  ", "07:60", "07:30:60", "07:5", "007:30",
                             "07:30:5", "07:30:15:00", "07:30:", "-1:30", "+7:30", "07 :30", "07:30.5", "\xef\xbc\x97:30"}) {
        const auto parsed = parse_hhmm(text);
        ASSERT_FALSE(parsed.has_value()) << text;
        const std::string trimmed = [&] {
            std::string t = text;
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            return t;
        }();
        EXPECT_EQ(parsed.error(), "invalid time value '" + trimmed + "', expected HH:mm or HH:mm:ss");
    }
}

TEST(NormalizeAppName, AppendsExeAndKeepsLetterCase) {
    struct Case {
        const char* name;
        const char* key;
    };
    for (const Case c : {Case{"chrome", "chrome.exe"}, Case{"  Chrome.EXE  ", "Chrome.EXE"},
                         Case{"Safari.app", "Safari.app.exe"}, Case{"notepad.exe", "notepad.exe"},
                         Case{".exe", ".exe"}, Case{"exe", "exe.exe"}, Case{"\xc2\xa0Mail\xc2\xa0", "Mail.exe"},
                         Case{"", ""}, Case{" \t ", ""}}) {
        EXPECT_EQ(normalize_app_name(c.name), c.key) << c.name;
    }
}

TEST(NormalizeWarningThresholds, KeepsPositiveValuesSortedOnce) {
    EXPECT_EQ(normalize_warning_thresholds({300, 0, 60, -5, 300}), (std::vector<std::int32_t>{60, 300}));
    EXPECT_EQ(normalize_warning_thresholds({}), std::vector<std::int32_t>{});
    EXPECT_EQ(normalize_warning_thresholds({0, -1, std::numeric_limits<std::int32_t>::min()}),
              std::vector<std::int32_t>{});
    EXPECT_EQ(normalize_warning_thresholds({std::numeric_limits<std::int32_t>::max(), 1, 1}),
              (std::vector<std::int32_t>{1, std::numeric_limits<std::int32_t>::max()}));
}

TEST(StateKey, BuildsAndSplitsAtTheFirstTwoBars) {
    EXPECT_EQ(build_state_key(" 501 ", " app:chrome ", " 2024-03-09\t"), " 501 |app:chrome|2024-03-09");
    EXPECT_EQ(build_state_key("501", "", ""), "501||");

    EXPECT_EQ(parse_state_key(build_state_key("501", "  group:kids ", " 2024-03-09 ")),
              (StateKeyParts{"501", "group:kids", "2024-03-09"}));
    EXPECT_EQ(parse_state_key("a|b|"), (StateKeyParts{"a", "b", ""}));
    EXPECT_EQ(parse_state_key("a|b|c|d"), (StateKeyParts{"a", "b", "c|d"}));
    EXPECT_EQ(parse_state_key(" a | b | c "), (StateKeyParts{" a ", " b ", " c "}));
    EXPECT_EQ(parse_state_key("||"), (StateKeyParts{"", "", ""}));
    EXPECT_EQ(parse_state_key("a|b"), std::nullopt);
    EXPECT_EQ(parse_state_key("ab"), std::nullopt);
    EXPECT_EQ(parse_state_key(""), std::nullopt);
}

TEST(StateKey, SplitsOnlyTheKeysOfTheGivenDate) {
    const std::string date = "2024-03-09";
    EXPECT_EQ(split_state_key_of_date(build_state_key("501", " app:chrome ", date), date),
              (StateKeyParts{"501", "app:chrome", date}));
    // The subject ends at the first bar, the date is matched at the end: a tracking key keeps its bars.
    EXPECT_EQ(split_state_key_of_date("501|web:domain:a|b|2024-03-09", date),
              (StateKeyParts{"501", "web:domain:a|b", date}));
    EXPECT_EQ(split_state_key_of_date("501||2024-03-09", date), (StateKeyParts{"501", "", date}));
    EXPECT_EQ(split_state_key_of_date("501|app:chrome|2024-03-08", date), std::nullopt);
    EXPECT_EQ(split_state_key_of_date("501|app:chrome|12024-03-09", date), std::nullopt);
    EXPECT_EQ(split_state_key_of_date("501|2024-03-09", date), std::nullopt);
    EXPECT_EQ(split_state_key_of_date("2024-03-09", date), std::nullopt);
}

TEST(SessionKey, TrimsBothParts) {
    EXPECT_EQ(build_session_key(" 501 ", "\xc2\xa0group:kids "), "501|group:kids");
    EXPECT_EQ(build_session_key("", ""), "|");
}

TEST(RequestKey, TrimsOnlyTheRequestId) {
    EXPECT_EQ(build_request_key(" 501 ", "\tr-1 "), " 501 |r-1");
    EXPECT_EQ(build_request_key("501", "a|b"), "501|a|b");
}

TEST(IsWebTrackingKey, LooksAtTheTextAfterLeadingWhiteSpace) {
    EXPECT_TRUE(is_web_tracking_key("web:domain:example.com"));
    EXPECT_TRUE(is_web_tracking_key(" \xc2\xa0web:category:games"));
    EXPECT_TRUE(is_web_tracking_key("web:"));
    EXPECT_FALSE(is_web_tracking_key("Web:domain:example.com"));
    EXPECT_FALSE(is_web_tracking_key("web"));
    EXPECT_FALSE(is_web_tracking_key("app:web:x"));
    EXPECT_FALSE(is_web_tracking_key(""));
}

TEST(FormatCivilDate, WritesFourDigitYearsAndKeepsEveryDigitBeyond) {
    struct Case {
        CivilDate date;
        const char* text;
    };
    for (const Case& c : {Case{{2024, 3, 9}, "2024-03-09"}, Case{{0, 1, 1}, "0000-01-01"},
                          Case{{9999, 12, 31}, "9999-12-31"}, Case{{10000, 1, 1}, "10000-01-01"},
                          Case{{-1, 12, 31}, "-0001-12-31"}, Case{{987, 10, 20}, "0987-10-20"}}) {
        EXPECT_EQ(format_civil_date(c.date), c.text);
    }
}

}  // namespace
}  // namespace norvale::policy
