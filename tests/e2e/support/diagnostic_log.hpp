#pragma once
// End-to-end support: the daemon's diagnostic log as a test reads it, one JSON object per line
// ({"timestamp_utc", "event", "payload"}), read afresh on every call since the daemon appends to
// it while the test runs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace norvale::e2e {

class DiagnosticLog {
public:
    using Json = nlohmann::json;

    explicit DiagnosticLog(std::filesystem::path file) : file_(std::move(file)) {}

    // The payloads of the events named `event`, in the order written. A line not (yet) whole JSON
    // is passed over.
    std::vector<Json> payloads(const std::string& event) const {
        std::vector<Json> out;
        std::ifstream in(file_);
        for (std::string line; std::getline(in, line);) {
            const Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
            if (parsed.is_object() && parsed.value("event", "") == event && parsed.contains("payload")) {
                out.push_back(parsed["payload"]);
            }
        }
        return out;
    }

    // The first payload of `event` that `matches`, waiting at most `limit` for the daemon to write it.
    std::optional<Json> awaitPayload(const std::string& event, const std::function<bool(const Json&)>& matches,
                                     std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            for (const Json& payload : payloads(event)) {
                if (matches(payload)) return payload;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A matcher of payloads whose every key in `fields` holds the given value.
    static std::function<bool(const Json&)> with(Json fields) {
        return [fields = std::move(fields)](const Json& payload) {
            for (const auto& [key, value] : fields.items()) {
                if (!payload.contains(key) || payload[key] != value) return false;
            }
            return true;
        };
    }

    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path file_;
};

}  // namespace norvale::e2e
