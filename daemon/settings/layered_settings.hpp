#pragma once
// The daemon's settings files in two layers: the shipped "appsettings.json" installed with the
// program, and the optional "appsettings.local.json" in the data root, which overrides it one level
// deep. Reading records what was found in each layer and never fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/record.hpp"
#include "settings/host_environment.hpp"

namespace norvale::daemon {

struct LayeredSettings {
    static constexpr std::string_view localFileName = "appsettings.local.json";

    // What one layer's file held.
    struct Layer {
        enum class Status {
            loaded,      // "loaded": the file holds a JSON object
            absent,      // "absent": nothing exists at the path
            unreadable,  // "unreadable": it cannot be read or parsed, or is not a JSON object
        };

        std::string name{};  // "shipped" or "local"
        std::string path{};  // for an absent shipped layer, the first candidate's
        Status status = Status::absent;
        std::vector<std::string> sections{};  // top-level member names, sorted by character code; loaded only
        std::optional<std::string> error{};   // why it is unreadable

        bool operator==(const Layer&) const = default;

        static constexpr auto describe() {
            using R = Layer;
            using namespace contracts::coding;
            return record<R>(required("name", &R::name), required("path", &R::path), required("status", &R::status),
                             required("sections", &R::sections), optional("error", &R::error));
        }
    };

    struct Result {
        contracts::coding::Json settings = contracts::coding::Json::object();  // both layers overlaid
        std::vector<Layer> layers;                                             // shipped, then local
    };

    // Reads the first candidate that holds a JSON object as the shipped layer, then the local file
    // (localFilePath). Absent files are normal; a shipped layer that is unreadable is reported when
    // no candidate holds an object (the first unreadable one); an empty list gives an absent layer
    // with an empty path.
    static Result load(const std::vector<std::filesystem::path>& shippedCandidates,
                       const HostEnvironment& environment);

    // The local file: "appsettings.local.json" in the data root that the code defaults, with the
    // shipped object's "Monitoring" member over them, give. The local file cannot move itself.
    static std::filesystem::path localFilePath(const contracts::coding::Json& shipped,
                                               const HostEnvironment& environment);

    // `base` with every member of `overlay` put over it; where both members are objects, the
    // overlay's members replace the base's one by one. Deeper levels are replaced whole.
    static contracts::coding::Json overlay(const contracts::coding::Json& base, const contracts::coding::Json& overlay);
};

// The text of a layer status: "loaded", "absent" or "unreadable".
std::string_view statusText(LayeredSettings::Layer::Status status);

}  // namespace norvale::daemon

namespace norvale::contracts::coding {

// A layer status is written and read as its text.
template <>
struct Codec<daemon::LayeredSettings::Layer::Status> {
    static bool read(const Json& in, daemon::LayeredSettings::Layer::Status& out, Context& ctx);
    static bool write(daemon::LayeredSettings::Layer::Status in, Json& out, Context&) {
        out = std::string(daemon::statusText(in));
        return true;
    }
};

}  // namespace norvale::contracts::coding
