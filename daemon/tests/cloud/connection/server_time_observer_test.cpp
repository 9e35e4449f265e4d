#include "cloud/connection/server_time_observer.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace norvale::daemon {
namespace {

using namespace std::chrono_literals;

// 1994-11-06T08:49:37Z, a Sunday.
const contracts::Timestamp novemberSixth{std::chrono::sys_days{std::chrono::year{1994} / 11 / 6} + 8h + 49min + 37s};

class SettableMonotonicClock final : public MonotonicMillisecondsSource {
public:
    std::int64_t monotonicMilliseconds() const override { return now.load(); }
    std::atomic<std::int64_t> now{1000};
};

platform::HttpResponse answer(long status, std::optional<std::string> date) {
    platform::HttpResponse response;
    response.status = status;
    response.headers.push_back({"Content-Type", "application/json"});
    if (date) response.headers.push_back({"Date", *date});
    return response;
}

TEST(ServerTimeObserverTest, ReadsOnlyTheFixedHttpDateForm) {
    const std::vector<std::pair<std::string, std::optional<contracts::Timestamp>>> cases{
        {"Sun, 06 Nov 1994 08:49:37 GMT", novemberSixth},
        {"  Sun, 06 Nov 1994 08:49:37 GMT ", novemberSixth},
        {"Sat, 29 Feb 2020 23:59:59 GMT",
         std::chrono::sys_days{std::chrono::year{2020} / 2 / 29} + 23h + 59min + 59s},
        {"\nSun, 06 Nov 1994 08:49:37 GMT", std::nullopt},   // a line break is not trimmed
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},    // the older long form
        {"Sun Nov  6 08:49:37 1994", std::nullopt},          // the form with the year last
        {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},     // not that date's day
        {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},     // names are case-sensitive
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},      // two-digit day
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 +0000", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
        {"Tue, 31 Feb 1994 08:49:37 GMT", std::nullopt},     // no such day
        {"Sun, 06 Nov 1994 08:49:37 GMT; x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, instant] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ServerTimeObserver::parseHTTPDate(text), instant);
    }
}

TEST(ServerTimeObserverTest, TakesTheDateOfSuccessfulAnswersOnly) {
    const std::vector<std::pair<long, bool>> statuses{{199, false}, {200, true}, {204, true}, {299, true},
                                                      {304, false}, {401, false}, {500, false}};
    for (const auto& [status, taken] : statuses) {
        SCOPED_TRACE(status);
        SettableMonotonicClock clock;
        ServerTimeObserver observer(clock);
        observer.observe(answer(status, "Sun, 06 Nov 1994 08:49:37 GMT"));
        EXPECT_EQ(observer.latest(), taken ? std::optional(ServerTimeObservation{novemberSixth, 1000}) : std::nullopt);
    }

    SettableMonotonicClock clock;
    ServerTimeObserver observer(clock);
    observer.observe(answer(200, std::nullopt));
    observer.observe(answer(200, "yesterday"));
    EXPECT_EQ(observer.latest(), std::nullopt);
    platform::HttpResponse lowerCase;
    lowerCase.status = 200;
    lowerCase.headers.push_back({"date", "Sun, 06 Nov 1994 08:49:37 GMT"});
    observer.observe(lowerCase);
    EXPECT_EQ(observer.latest(), (ServerTimeObservation{novemberSixth, 1000}));
    // A later failed or undated answer leaves the held observation alone.
    clock.now = 5000;
    observer.observe(answer(503, "Mon, 07 Nov 1994 08:49:37 GMT"));
    observer.observe(answer(200, std::nullopt));
    EXPECT_EQ(observer.latest(), (ServerTimeObservation{novemberSixth, 1000}));
}

// Answers can be handed over out of order; the one stamped last stands, and of two with one stamp
// the one handed over last.
TEST(ServerTimeObserverTest, AnOlderStampNeverReplacesANewerOne) {
    // A clock that answers each read from a script.
    class ScriptedClock final : public MonotonicMillisecondsSource {
    public:
        std::int64_t monotonicMilliseconds() const override { return stamps.at(next++); }
        std::vector<std::int64_t> stamps;
        mutable std::size_t next = 0;
    } clock;
    clock.stamps = {2000, 1000, 2000};
    ServerTimeObserver observer(clock);

    observer.observe(answer(200, "Sun, 06 Nov 1994 08:49:37 GMT"));
    observer.observe(answer(200, "Sat, 05 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(observer.latest(), (ServerTimeObservation{novemberSixth, 2000}));
    observer.observe(answer(200, "Mon, 07 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(observer.latest(), (ServerTimeObservation{novemberSixth + 24h, 2000}));
}

}  // namespace
}  // namespace norvale::daemon
