#include "web_filter/lumisk_beacon_sink.hpp"

#include <chrono>
#include <utility>

namespace norvale::daemon {
namespace {

LumiskBeaconSink::Now orSystemClock(LumiskBeaconSink::Now now) {
    if (now) return now;
    return [] { return platform::SystemWallClock().now(); };
}

}  // namespace

LumiskBeaconSink::LumiskBeaconSink(Deliver deliver, Now now)
    : deliver_(std::move(deliver)), now_(orSystemClock(std::move(now))) {}

LumiskBeaconSink::LumiskBeaconSink(contracts::VantorBeacon& beacon)
    : LumiskBeaconSink([&beacon](std::vector<std::string> codes) {
          beacon.send(std::move(codes), contracts::VantorBeacon::tries);
      }) {}

std::string LumiskBeaconSink::utcDayText(platform::WallTime time) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(time)};
    return std::to_string(static_cast<int>(date.year())) + "-" +
           std::to_string(static_cast<unsigned>(date.month())) + "-" +
           std::to_string(static_cast<unsigned>(date.day()));
}

void LumiskBeaconSink::send(std::string_view code, std::optional<std::string_view> capKey) {
    const std::string day = utcDayText(now_());
    const std::string_view key = capKey.value_or(code);
    {
        std::lock_guard lock(mutex_);
        if (day != day_) {
            // A new day, or the clock set back into another one: the counts start over.
            day_ = day;
            sentToday_.clear();
        }
        auto entry = sentToday_.find(key);
        if (entry == sentToday_.end()) entry = sentToday_.emplace(std::string(key), 0).first;
        if (entry->second >= dailyCap) return;
        ++entry->second;
    }
    // Outside the lock: a slow transport never holds up other senders.
    if (deliver_) deliver_({std::string(code)});
}

}  // namespace norvale::daemon
