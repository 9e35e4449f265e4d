// The answer's text written without a JSON tree is, byte for byte, what the companion coding's
// encoder writes: agents read these bytes, so every record, every optional field present and
// absent, and every kind of text a process or parent can put into one must come out the same.

#include "companion/companion_response_text.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "norvale/contracts/companion_coding.hpp"

namespace norvale::daemon {
namespace {

using namespace std::chrono;
using contracts::CompanionPipeResponse;
using contracts::Timestamp;

Timestamp responseTextAt(int y, unsigned mo, unsigned d, int h, int mi, int s, int micros = 0) {
    return Timestamp{sys_days(year{y} / month{mo} / day{d})} + hours(h) + minutes(mi) + seconds(s) +
           microseconds(micros);
}

std::string encoderText(const CompanionPipeResponse& response) {
    auto text = contracts::CompanionCoding::makeEncoder().encode(response);
    EXPECT_TRUE(text.has_value()) << text.error().message;
    return text.value_or(std::string());
}

// Every record and optional field of an answer, with `text` in each of its texts.
CompanionPipeResponse everyFieldHolding(const std::string& text) {
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    const Timestamp polled = responseTextAt(2025, 3, 1, 10, 15, 30, 250'999);
    return CompanionPipeResponse{
        .serviceName = text,
        .serviceStatus = text,
        .generatedAtUtc = polled,
        .statuses = {{text, text, text, text, text, 300, 3300, 3600, polled, responseTextAt(2025, 3, 1, 11, 0, 0)},
                     {"screen", text, "allowed", "ok", "", least, most, 0, polled, {}},
                     {"app:early", "x", "allowed", "ok", "", -1, 0, 0, responseTextAt(-20, 1, 1, 0, 0, 0), {}},
                     {"app:late", "y", "allowed", "ok", "", 0, 0, 0, responseTextAt(12000, 1, 1, 0, 0, 0), {}}},
        .notifications = {{text, text, text, text, text, 300, polled, text, text},
                          {"1001", "blocked", "Game", "app:game", "/usr/bin/game", {}, polled, {}, {}}},
        .watchedApps = {{text, text, text, 3600, 120, 2, {11, least, most}},
                        {"app:idle", "Idle", "idle", 60, {}, 0, {}}},
        .pathPermissionRequests = {{text, text, text, polled, responseTextAt(2025, 3, 1, 9, 1, 0, 7), text},
                                   {"path:/x", "x", "/x", polled, {}, "blocked"}},
        .unknownAppCandidates = {{text, text, responseTextAt(2025, 3, 1, 8, 0, 0), polled, 4}},
        .deviceLockCommand = contracts::CompanionDeviceLockCommand{text, text, text, text, 60, polled, true, 2},
        .controlResult = contracts::CompanionControlResult{text, text, text, 2, 1, false, text, text, text},
        .guidanceMessages = {{text, text, text, text, text, text, {text, "", "5 more"}, true, polled},
                             {"m-2", "", "", "nudge", "", "", {}, false, polled}},
        .webVerdicts = {{text, text, text, 0, text, text}, {"b.example", "web:example", "allow", {}, "", {}}},
        .error = text,
    };
}

TEST(CompanionResponseText, EveryRecordAndFieldAsTheEncoderWritesThem) {
    struct Case {
        const char* what;
        std::string text;
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    const Case cases[] = {
        {"plain", "Game"},
        {"empty", ""},
        {"quotes, backslashes and slashes", R"(say "hi" \ C:\path /usr/bin/x)"},
        {"every control character and DEL", controls + "\x7f" + "end"},
        {"UTF-8 text", "Caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xae"},
        {"a stray continuation byte", "a\x80z"},
        {"a byte never in UTF-8", "a\xffz"},
        {"a sequence broken by ASCII", "a\xe2\x82z"},
        {"a sequence cut off at the end", "tail \xe2\x82"},
        {"an overlong form", "a\xc0\xafz"},
        {"an encoded surrogate", "a\xed\xa0\x80z"},
        {"beyond U+10FFFF", "a\xf4\x90\x80\x80z"},
        {"invalid UTF-8 beside an escape", "\"\xc3\n\xa9\""},
    };
    for (const auto& [what, text] : cases) {
        const auto response = everyFieldHolding(text);
        EXPECT_EQ(companionResponseText(response), encoderText(response)) << what;
    }
}

TEST(CompanionResponseText, BareAnswersAsTheEncoderWritesThem) {
    CompanionPipeResponse failure;
    failure.generatedAtUtc = responseTextAt(2025, 3, 1, 10, 15, 30);
    failure.error = "serverBusy";
    EXPECT_EQ(companionResponseText(failure), encoderText(failure));
    EXPECT_EQ(companionResponseText(CompanionPipeResponse{}), encoderText(CompanionPipeResponse{}));
}

}  // namespace
}  // namespace norvale::daemon
