#include "settings/layered_settings.hpp"

#include <cstddef>
#include <utility>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/whole_file.hpp"
#include "settings/monitoring_options.hpp"
#include "settings/monitoring_path_resolver.hpp"
#include "settings/partial_json_configuration.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;
using Layer = LayeredSettings::Layer;

// Settings files are small; anything larger is not one.
constexpr std::size_t maxSettingsFileBytes = 4 * 1024 * 1024;

struct ReadLayer {
    Layer layer;
    std::optional<Json> object;  // only when loaded
};

Layer unreadable(std::string name, std::string path, std::string error) {
    return Layer{std::move(name), std::move(path), Layer::Status::unreadable, {}, std::move(error)};
}

// The JSON text must open with an object or an array: a bare number, text or an empty file is not a
// settings document, and is reported as a parse failure rather than as "not a JSON object".
bool opensObjectOrArray(std::string_view text) {
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{' || c == '[';
    }
    return false;
}

ReadLayer readLayer(std::string name, const std::filesystem::path& path) {
    // Links are followed: the settings live in folders that only the administrator writes.
    auto bytes = platform::readWholeFile(path, maxSettingsFileBytes, platform::LinkPolicy::follow);
    if (!bytes) {
        if (bytes.error().code == "not_found") return {Layer{std::move(name), path.string()}, std::nullopt};
        return {unreadable(std::move(name), path.string(), bytes.error().message), std::nullopt};
    }
    if (!opensObjectOrArray(*bytes)) {
        return {unreadable(std::move(name), path.string(),
                           "the text is not valid JSON: it must begin with an object or a list"),
                std::nullopt};
    }
    auto json = contracts::coding::parseJson(*bytes);
    if (!json) return {unreadable(std::move(name), path.string(), json.error().message), std::nullopt};
    if (!json->is_object()) return {unreadable(std::move(name), path.string(), "not a JSON object"), std::nullopt};

    Layer layer{std::move(name), path.string(), Layer::Status::loaded, {}, std::nullopt};
    for (const auto& [key, value] : json->items()) layer.sections.push_back(key);  // the object keeps its keys sorted
    return {std::move(layer), std::move(*json)};
}

}  // namespace

std::string_view statusText(Layer::Status status) {
    switch (status) {
        case Layer::Status::loaded: return "loaded";
        case Layer::Status::absent: return "absent";
        case Layer::Status::unreadable: return "unreadable";
    }
    return "unreadable";
}

LayeredSettings::Result LayeredSettings::load(const std::vector<std::filesystem::path>& shippedCandidates,
                                              const HostEnvironment& environment) {
    Result result;
    std::optional<Layer> shipped;
    std::optional<Layer> firstUnreadable;
    for (const auto& candidate : shippedCandidates) {
        ReadLayer read = readLayer("shipped", candidate);
        if (read.object) {
            result.settings = std::move(*read.object);
            shipped = std::move(read.layer);
            break;
        }
        if (read.layer.status == Layer::Status::unreadable && !firstUnreadable) firstUnreadable = std::move(read.layer);
    }
    if (!shipped) {
        shipped = firstUnreadable ? std::move(*firstUnreadable)
                                  : Layer{"shipped", shippedCandidates.empty() ? std::string()
                                                                               : shippedCandidates.front().string()};
    }

    ReadLayer local = readLayer("local", localFilePath(result.settings, environment));
    if (local.object) result.settings = overlay(result.settings, *local.object);
    result.layers = {std::move(*shipped), std::move(local.layer)};
    return result;
}

std::filesystem::path LayeredSettings::localFilePath(const Json& shipped, const HostEnvironment& environment) {
    MonitoringOptions monitoring;
    if (shipped.is_object()) {
        const auto section = shipped.find(MonitoringOptions::sectionName);
        if (section != shipped.end() && section->is_object()) {
            // A section that does not decode leaves the defaults; the assembly reports it once.
            if (auto merged = PartialJSONConfiguration::merge(monitoring, section->get_ref<const Json::object_t&>())) {
                monitoring = std::move(*merged);
            }
        }
    }
    return MonitoringPathResolver::resolveDataRootPath(monitoring, environment) / localFileName;
}

Json LayeredSettings::overlay(const Json& base, const Json& overlay) {
    Json combined = base.is_object() ? base : Json::object();
    if (!overlay.is_object()) return combined;
    for (const auto& [name, value] : overlay.items()) {
        Json& target = combined[name];
        if (value.is_object() && target.is_object()) {
            for (const auto& [key, member] : value.items()) target[key] = member;
        } else {
            target = value;
        }
    }
    return combined;
}

}  // namespace norvale::daemon

namespace norvale::contracts::coding {

bool Codec<daemon::LayeredSettings::Layer::Status>::read(const Json& in, daemon::LayeredSettings::Layer::Status& out,
                                                         Context& ctx) {
    using Status = daemon::LayeredSettings::Layer::Status;
    if (!in.is_string()) return ctx.wrongType(in, "a layer status");
    for (const Status status : {Status::loaded, Status::absent, Status::unreadable}) {
        if (in.get_ref<const std::string&>() == daemon::statusText(status)) {
            out = status;
            return true;
        }
    }
    return ctx.wrongType(in, "\"loaded\", \"absent\" or \"unreadable\"");
}

}  // namespace norvale::contracts::coding
