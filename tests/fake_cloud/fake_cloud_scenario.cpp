#include "fake_cloud_scenario.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace norvale::fake_cloud {
namespace {

using Json = nlohmann::json;
using Error = std::unexpected<std::string>;

// Fails with the first member of `object` outside `known`.
std::expected<void, std::string> onlyKnown(const Json& object, const std::string& where,
                                           const std::set<std::string>& known) {
    for (const auto& [key, value] : object.items()) {
        if (!known.contains(key)) return Error("unknown member \"" + key + "\" in " + where);
    }
    return {};
}

std::expected<std::vector<std::string>, std::string> texts(const Json& object, const std::string& key,
                                                           const std::string& where) {
    std::vector<std::string> out;
    if (!object.contains(key)) return out;
    const Json& list = object[key];
    if (!list.is_array()) return Error("\"" + key + "\" in " + where + " is not a list");
    for (const Json& entry : list) {
        if (!entry.is_string() || entry.get<std::string>().empty()) {
            return Error("\"" + key + "\" in " + where + " holds something other than a non-empty text");
        }
        out.push_back(entry.get<std::string>());
    }
    return out;
}

std::expected<std::string, std::string> text(const Json& object, const std::string& key, const std::string& where,
                                             std::string fallback) {
    if (!object.contains(key)) return fallback;
    if (!object[key].is_string()) return Error("\"" + key + "\" in " + where + " is not a text");
    return object[key].get<std::string>();
}

std::expected<std::string, std::string> fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Error("cannot read " + file.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<FakeCloudScenario::Policy, std::string> policy(const Json& object, const std::filesystem::path& folder) {
    const std::string where = "\"policy\"";
    if (!object.is_object()) return Error(where + " is not an object");
    if (auto known = onlyKnown(object, where, {"revision", "bundle", "bundle_file", "hash", "updated_at"}); !known) {
        return Error(known.error());
    }
    FakeCloudScenario::Policy out;
    if (object.contains("revision")) {
        if (!object["revision"].is_number_integer()) {
            return Error("\"revision\" in " + where + " is not a whole number");
        }
        out.revision = object["revision"].get<std::int64_t>();
    }
    if (object.contains("bundle") == object.contains("bundle_file")) {
        return Error(where + " needs exactly one of \"bundle\" and \"bundle_file\"");
    }
    if (object.contains("bundle")) {
        out.bundle = object["bundle"];
    } else {
        auto file = text(object, "bundle_file", where, "");
        if (!file) return Error(file.error());
        const std::filesystem::path path = folder / *file;
        auto contents = fileText(path);
        if (!contents) return Error(contents.error());
        out.bundle = Json::parse(*contents, nullptr, /*allow_exceptions=*/false);
        if (out.bundle.is_discarded()) return Error(path.string() + " is no JSON");
    }
    if (!out.bundle.is_object()) return Error("the bundle of " + where + " is not an object");
    auto hash = text(object, "hash", where, out.hash);
    if (!hash) return Error(hash.error());
    out.hash = *hash;
    auto updatedAt = text(object, "updated_at", where, out.updatedAt);
    if (!updatedAt) return Error(updatedAt.error());
    out.updatedAt = *updatedAt;
    return out;
}

std::expected<FakeCloudScenario::Failure, std::string> failure(const Json& object, std::size_t index) {
    const std::string where = "\"failures\" entry " + std::to_string(index + 1);
    if (!object.is_object()) return Error(where + " is not an object");
    if (auto known = onlyKnown(object, where, {"method", "endpoint", "status", "drop", "times"}); !known) {
        return Error(known.error());
    }
    FakeCloudScenario::Failure out;
    auto method = text(object, "method", where, "");
    auto endpoint = text(object, "endpoint", where, "");
    if (!method) return Error(method.error());
    if (!endpoint) return Error(endpoint.error());
    if (method->empty() || endpoint->empty()) return Error(where + " needs a \"method\" and an \"endpoint\"");
    out.method = *method;
    out.endpoint = *endpoint;
    const bool drop = object.contains("drop") && object["drop"] == true;
    if (object.contains("drop") && !object["drop"].is_boolean()) {
        return Error("\"drop\" in " + where + " is not true or false");
    }
    if (drop == object.contains("status")) return Error(where + " needs either a \"status\" or \"drop\": true");
    if (drop) {
        out.behaviour = Behaviour::dropping();
    } else {
        const Json& status = object["status"];
        if (!status.is_number_integer() || status.get<long>() < 100 || status.get<long>() > 599) {
            return Error("\"status\" in " + where + " is not an HTTP status");
        }
        out.behaviour = Behaviour::json(status.get<long>(), "{}");
    }
    if (object.contains("times")) {
        if (!object["times"].is_number_integer() || object["times"].get<int>() < 1) {
            return Error("\"times\" in " + where + " is not a whole number of at least 1");
        }
        out.times = object["times"].get<int>();
    }
    return out;
}

}  // namespace

std::expected<FakeCloudScenario, std::string> FakeCloudScenario::parse(const std::string& text,
                                                                       const std::filesystem::path& folder) {
    const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return Error("the scenario is no JSON object");
    const std::string where = "the scenario";
    const std::set<std::string> members = {"client_tag", "pairing",  "enrollment_codes", "tokens",
                                           "policy",     "failures", "commands",         "token_lifetimes"};
    if (auto known = onlyKnown(document, where, members); !known) {
        return Error(known.error());
    }
    FakeCloudScenario scenario;
    if (document.contains("client_tag")) {
        auto tag = fake_cloud::text(document, "client_tag", where, "");
        if (!tag || tag->empty()) return Error("\"client_tag\" is not a non-empty text");
        scenario.clientTag = *tag;
    }
    if (document.contains("pairing")) {
        const Json& pairing = document["pairing"];
        if (!pairing.is_object()) return Error("\"pairing\" is not an object");
        if (auto known = onlyKnown(pairing, "\"pairing\"", {"codes", "statuses"}); !known) return Error(known.error());
        auto codes = texts(pairing, "codes", "\"pairing\"");
        auto statuses = texts(pairing, "statuses", "\"pairing\"");
        if (!codes) return Error(codes.error());
        if (!statuses) return Error(statuses.error());
        scenario.pairingCodes = std::move(*codes);
        scenario.pairingStatuses = std::move(*statuses);
    }
    auto enrollment = texts(document, "enrollment_codes", where);
    auto tokens = texts(document, "tokens", where);
    if (!enrollment) return Error(enrollment.error());
    if (!tokens) return Error(tokens.error());
    scenario.enrollmentCodes = std::move(*enrollment);
    scenario.tokens = std::move(*tokens);
    if (document.contains("policy")) {
        auto read = fake_cloud::policy(document["policy"], folder);
        if (!read) return Error(read.error());
        scenario.policy = std::move(*read);
    }
    if (document.contains("failures")) {
        if (!document["failures"].is_array()) return Error("\"failures\" is not a list");
        for (std::size_t i = 0; i < document["failures"].size(); ++i) {
            auto read = failure(document["failures"][i], i);
            if (!read) return Error(read.error());
            scenario.failures.push_back(std::move(*read));
        }
    }
    if (document.contains("commands")) {
        if (!document["commands"].is_array()) return Error("\"commands\" is not a list");
        for (const Json& command : document["commands"]) {
            if (!command.is_object()) return Error("a \"commands\" entry is not an object");
            scenario.commands.push_back(command);
        }
    }
    if (document.contains("token_lifetimes")) {
        const Json& lifetimes = document["token_lifetimes"];
        const std::string within = "\"token_lifetimes\"";
        if (!lifetimes.is_object()) return Error(within + " is not an object");
        if (auto known = onlyKnown(lifetimes, within, {"access_seconds", "refresh_seconds"}); !known) {
            return Error(known.error());
        }
        for (const auto& [key, field] : {std::pair{"access_seconds", &FakeCloudScenario::accessTokenSeconds},
                                         std::pair{"refresh_seconds", &FakeCloudScenario::refreshTokenSeconds}}) {
            if (!lifetimes.contains(key)) continue;
            const Json& seconds = lifetimes[key];
            if (!seconds.is_number_integer() || seconds.get<std::int64_t>() < 1) {
                return Error("\"" + std::string(key) + "\" in " + within + " is not a whole number of at least 1");
            }
            scenario.*field = seconds.get<std::int64_t>();
        }
    }
    return scenario;
}

std::expected<FakeCloudScenario, std::string> FakeCloudScenario::read(const std::filesystem::path& file) {
    auto contents = fileText(file);
    if (!contents) return Error(contents.error());
    auto scenario = parse(*contents, file.parent_path());
    if (!scenario) return Error(file.string() + ": " + scenario.error());
    return scenario;
}

}  // namespace norvale::fake_cloud
