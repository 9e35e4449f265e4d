#include "cloud/events/request_answer_window.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "../../support/system_files.hpp"
#include "diagnostics/monitor_diagnostics.hpp"
#include "norvale/platform/testing/fake_wall_clock.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::daemon {
namespace answer_window_cases {

using namespace std::chrono_literals;
using Json = contracts::coding::Json;

const platform::WallTime kStart = platform::WallTime{std::chrono::sys_days{std::chrono::year{2026} / 3 / 2}} + 9h;

platform::WallTime minute(double minutes) {
    return kStart + std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::duration<double>(minutes * 60));
}

// "09:30:00.000" style texts of the diagnostic log for a minute after the start.
std::string stamp(double minutes) {
    const auto time = std::chrono::floor<std::chrono::milliseconds>(minute(minutes));
    const auto day = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(text, sizeof text, "2026-03-02T%02d:%02d:%02d.%03dZ", static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()), static_cast<int>(clock.seconds().count()),
                  static_cast<int>(clock.subseconds().count()));
    return text;
}

Json opened(std::optional<std::string> id, double expiresAtMinute, int waiting, bool restarted) {
    Json record = {{"event", "answer_window_opened"},
                   {"expires_at", stamp(expiresAtMinute)},
                   {"waiting", waiting},
                   {"restarted", restarted}};
    record["request_id"] = id ? Json(*id) : Json(nullptr);
    return record;
}
Json closed(std::string reason, std::vector<std::string> ids) {
    return {{"event", "answer_window_closed"}, {"reason", std::move(reason)}, {"request_ids", std::move(ids)}};
}

// One call on the window at a minute after the start, and what isOpen says right after it.
struct Call {
    enum class Kind { open, answered, isOpen };
    Kind kind = Kind::open;
    double at = 0;
    std::vector<std::string> ids{};  // open: at most one; none means no id
    bool openAfter = false;
};
Call openAt(double at, std::optional<std::string> id, bool openAfter = true) {
    return {Call::Kind::open, at, id ? std::vector<std::string>{*id} : std::vector<std::string>{}, openAfter};
}
Call answeredAt(double at, std::vector<std::string> ids, bool openAfter) {
    return {Call::Kind::answered, at, std::move(ids), openAfter};
}
Call askedAt(double at, bool open) { return {Call::Kind::isOpen, at, {}, open}; }

struct Case {
    std::string name;
    std::vector<Call> calls;
    std::vector<Json> records;
};

class AnswerWindowHarness {
public:
    platform::testing::TemporaryFolder root;
    platform::testing::FakeWallClock clock{kStart};
    MonitorDiagnostics diagnostics{{.enabled = true, .filePath = root / "monitor.jsonl"}, clock, testing::systemFiles()};

    // Every record written, its event name beside its payload's keys.
    std::vector<Json> records() const {
        std::vector<Json> out;
        std::istringstream in(platform::testing::TemporaryFolder::read(root / "monitor.jsonl"));
        for (std::string line; std::getline(in, line);) {
            Json json = Json::parse(line);
            Json record = json["payload"];
            record["event"] = json["event"];
            out.push_back(std::move(record));
        }
        return out;
    }
};

void play(RequestAnswerWindow& window, const std::vector<Call>& calls) {
    for (const Call& call : calls) {
        SCOPED_TRACE("minute " + std::to_string(call.at));
        switch (call.kind) {
            case Call::Kind::open:
                window.open(call.ids.empty() ? std::nullopt : std::optional(call.ids[0]), minute(call.at));
                break;
            case Call::Kind::answered:
                window.markAnswered(call.ids);
                break;
            case Call::Kind::isOpen:
                break;
        }
        EXPECT_EQ(window.isOpen(minute(call.at)), call.openAfter);
    }
}

TEST(RequestAnswerWindowTable, CallsOpenAndCloseTheWindowWithTheirRecords) {
    const std::vector<Case> cases = {
        {"an answer in another letter case closes the window with the id as the answer gave it",
         {openAt(0, "ABC-1"), answeredAt(1, {"abc-1"}, false)},
         {opened("ABC-1", 30, 1, false), closed("answered", {"abc-1"})}},
        {"two requests ten minutes apart keep it open until 30 minutes after the second",
         {openAt(0, "r1"), openAt(10, "r2"), askedAt(39.99, true), askedAt(40, false)},
         {opened("r1", 30, 1, false), opened("r2", 40, 2, true), closed("expired", {"r1", "r2"})}},
        {"one of two answered, or an unknown id, leaves it open; the last one closes it",
         {openAt(0, "r1"), openAt(1, "r2"), answeredAt(2, {"r2"}, true), answeredAt(3, {"never"}, true),
          answeredAt(4, {"other", "R1"}, false)},
         {opened("r1", 30, 1, false), opened("r2", 31, 2, true), closed("answered", {"R1"})}},
        {"a window without an id, or with a blank one, runs its full length and expires with no ids",
         {openAt(0, std::nullopt), openAt(1, " \t "), answeredAt(2, {" \t "}, true), askedAt(30.99, true),
          askedAt(31, false)},
         {opened(std::nullopt, 30, 0, false), opened(" \t ", 31, 0, true), closed("expired", {})}},
        {"opening after it ran out records the expiry first, ids sorted, then a fresh window",
         {openAt(0, "b-2"), openAt(0, "A-1"), openAt(45, "c")},
         {opened("b-2", 30, 1, false), opened("A-1", 30, 2, true), closed("expired", {"a-1", "b-2"}),
          opened("c", 75, 1, false)}},
        {"answers reaching a closed window change nothing", {answeredAt(0, {"x"}, false), askedAt(1, false)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWindowHarness h;
        RequestAnswerWindow window(&h.diagnostics);
        play(window, c.calls);
        EXPECT_EQ(h.records(), c.records);
    }
}

TEST(RequestAnswerWindowTable, ItsTimesAreFixedAndItWorksWithoutADiagnosticLog) {
    RequestAnswerWindow window(nullptr);
    EXPECT_EQ(window.pollInterval(), 15);
    EXPECT_EQ(window.length(), 1800);
    play(window, {openAt(0, "r"), askedAt(29.99, true), answeredAt(30, {"R"}, false), openAt(31, "q"), askedAt(61, false)});

    RequestAnswerWindow shorter(nullptr, 5, 60);
    EXPECT_EQ(shorter.pollInterval(), 5);
    play(shorter, {openAt(0, "r"), askedAt(0.99, true), askedAt(1, false)});
}

}  // namespace answer_window_cases
}  // namespace norvale::daemon
