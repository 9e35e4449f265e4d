#pragma once
// End-to-end support: the session agent's transaction log as a test reads it: the daily files
// "em-transactions-YYYYMMDD.jsonl" of one folder, oldest day first, one JSON object per line
// ({"timestamp_utc", "event", "kind", ..., "payload"}), read afresh on every call since the agent
// appends to them while the test runs. A run across midnight UTC finds the lines of both days.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::e2e {

class AgentTransactionLog {
public:
    using Json = nlohmann::json;
    using Matcher = std::function<bool(const Json& payload)>;

    explicit AgentTransactionLog(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The whole lines of `event` whose payload `matches`, in the order written. A line not (yet)
    // whole JSON is passed over.
    std::vector<Json> lines(const std::string& event, const Matcher& matches = {}) const {
        std::vector<Json> out;
        for (const auto& file : dailyFiles()) {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
                if (!parsed.is_object() || parsed.value("event", "") != event || !parsed.contains("payload")) continue;
                if (!matches || matches(parsed["payload"])) out.push_back(std::move(parsed));
            }
        }
        return out;
    }

    // The first line of `event` whose payload `matches`, waiting at most `limit` for the agent to
    // write it.
    std::optional<Json> awaitLine(const std::string& event, const Matcher& matches,
                                  std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (auto found = lines(event, matches); !found.empty()) return found.front();
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The instant of a line's "timestamp_utc" ("2026-03-07T09:05:03.250Z"); none when it has no
    // such text.
    static std::optional<std::chrono::system_clock::time_point> timestamp(const Json& line) {
        const std::string text = line.value("timestamp_utc", "");
        std::tm utc{};
        int milliseconds = 0;
        if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                        &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milliseconds) != 7) {
            return std::nullopt;
        }
        utc.tm_year -= 1900;
        utc.tm_mon -= 1;
        return std::chrono::system_clock::from_time_t(::timegm(&utc)) + std::chrono::milliseconds(milliseconds);
    }

    // Everything in the folder, for a failure message.
    std::string text() const {
        std::string out;
        for (const auto& file : dailyFiles()) {
            std::ifstream in(file);
            out.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return out;
    }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::vector<std::filesystem::path> dailyFiles() const {
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("em-transactions-") && name.ends_with(".jsonl")) files.push_back(entry.path());
        }
        std::ranges::sort(files);
        return files;
    }

    std::filesystem::path folder_;
};

}  // namespace norvale::e2e
