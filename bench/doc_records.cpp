// Reading and writing a representative record through the document layer.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "doc/document.hpp"

namespace {

using namespace norvale::policy;

struct Window {
    std::string start;
    std::string end;
    static constexpr auto describe() {
        return doc::record<Window>("Window", doc::required("start", &Window::start), doc::required("end", &Window::end));
    }
};

struct Rule {
    std::string tracking_key;
    std::optional<std::string> display_name;
    std::vector<std::int32_t> days_of_week;
    std::vector<Window> windows;
    std::int32_t daily_limit_minutes = 0;
    bool enabled = true;
    static constexpr auto describe() {
        using R = Rule;
        return doc::record<R>("Rule", doc::required("tracking_key", &R::tracking_key),
                              doc::optional("display_name", &R::display_name),
                              doc::defaulted("days_of_week", &R::days_of_week), doc::defaulted("windows", &R::windows),
                              doc::defaulted("daily_limit_minutes", &R::daily_limit_minutes),
                              doc::defaulted("enabled", &R::enabled, [] { return true; }));
    }
};

std::string sample_text() {
    Rule rule{"app:com.example.game", "Example Game", {1, 2, 3, 4, 5, 6, 7},
              {{"07:00", "08:30"}, {"15:00", "19:45"}}, 90, true};
    return doc::write_json(rule);
}

void ReadRecordFromBytes(benchmark::State& state) {
    const std::string text = sample_text();
    for (auto _ : state) {
        auto rule = doc::read_document<Rule>(text);
        benchmark::DoNotOptimize(rule);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadRecordFromBytes);

void WriteRecord(benchmark::State& state) {
    const auto rule = doc::read_document<Rule>(sample_text()).value();
    for (auto _ : state) {
        std::string text = doc::write_json(rule);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(WriteRecord);

}  // namespace
