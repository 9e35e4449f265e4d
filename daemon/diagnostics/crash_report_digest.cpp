#include "diagnostics/crash_report_digest.hpp"

#include <chrono>
#include <cstdio>
#include <limits>
#include <vector>

#include "norvale/contracts/vantor_beacon.hpp"
#include "norvale/platform/whole_file.hpp"

namespace norvale::daemon::CrashReportDigest {
namespace {

using contracts::coding::Json;

constexpr std::size_t hashedFrames = 5;

std::string textOr(const Json& object, const char* key, std::string fallback) {
    if (!object.is_object()) return fallback;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<std::int64_t> integer(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The list at `key` when it is a list of objects only; otherwise none.
const Json* listOfObjects(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const Json& item : *it) {
        if (!item.is_object()) return nullptr;
    }
    return &*it;
}

std::string frameText(const Json& frame) {
    if (const auto symbol = frame.find("symbol"); symbol != frame.end() && symbol->is_string()) {
        return symbol->get<std::string>();
    }
    return std::to_string(integer(frame, "imageIndex").value_or(-1)) + ":" +
           std::to_string(integer(frame, "imageOffset").value_or(-1));
}

contracts::Timestamp modified(std::int64_t nanosecondsSince1970) {
    using namespace std::chrono;
    return contracts::Timestamp{floor<microseconds>(nanoseconds(nanosecondsSince1970))};
}

}  // namespace

std::filesystem::path defaultDirectory(const std::filesystem::path& dataRoot) {
    return dataRoot / "logs/crash-reports";
}

std::optional<std::string> latest(const platform::FileSystem& files, std::string_view processName,
                                  std::optional<contracts::Timestamp> since, const std::filesystem::path& directory) {
    const auto entries = files.listFolder(directory);
    if (!entries) return std::nullopt;

    std::optional<std::string> newestName;
    contracts::Timestamp newest{};
    for (const auto& entry : *entries) {
        const std::string_view name = entry.name;
        if (!name.starts_with(processName) || !name.ends_with(".ips")) continue;
        if (!entry.modifiedNanoseconds) continue;
        const contracts::Timestamp when = modified(*entry.modifiedNanoseconds);
        if (since && when <= *since) continue;
        if (!newestName || when > newest) {
            newestName = std::string(name);
            newest = when;
        }
    }

    if (!newestName) return std::nullopt;
    return digest(directory / *newestName).value_or(std::string(undigestible));
}

std::optional<std::string> digest(const std::filesystem::path& report) {
    const auto text = platform::readWholeFile(report, maxReportBytes);
    if (!text) return std::nullopt;
    const auto lineEnd = text->find('\n');
    if (lineEnd == std::string::npos) return std::nullopt;
    const std::string_view after = std::string_view(*text).substr(lineEnd + 1);
    const Json body = Json::parse(after.begin(), after.end(), nullptr, false);
    if (!body.is_object()) return std::nullopt;
    return code(body);
}

std::string code(const Json& report) {
    const Json empty = Json::object();
    const auto exception = report.find("exception");
    const Json& exceptionObject = exception != report.end() ? *exception : empty;
    const std::string type = textOr(exceptionObject, "type", "n");
    const std::string signal = textOr(exceptionObject, "signal", "n");

    std::vector<std::string> frames;
    const Json* threads = listOfObjects(report, "threads");
    const std::int64_t faulting = integer(report, "faultingThread").value_or(0);
    if (threads != nullptr && faulting >= 0 && static_cast<std::uint64_t>(faulting) < threads->size()) {
        if (const Json* list = listOfObjects((*threads)[static_cast<std::size_t>(faulting)], "frames")) {
            for (std::size_t i = 0; i < list->size() && i < hashedFrames; ++i) frames.push_back(frameText((*list)[i]));
        }
    }

    std::string hash = "n";
    if (!frames.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < frames.size(); ++i) joined.append(i > 0 ? "|" : "").append(frames[i]);
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(fnv1a(joined)));
        hash = hex;
    }
    using contracts::VantorBeacon;
    return "v-f-" + VantorBeacon::field(type) + "-" + VantorBeacon::field(signal) + "-" + hash;
}

std::uint32_t fnv1a(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace norvale::daemon::CrashReportDigest
