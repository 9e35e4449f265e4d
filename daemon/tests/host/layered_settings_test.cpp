#include "settings/layered_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host_test_support.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;
using Layer = LayeredSettings::Layer;
using Status = LayeredSettings::Layer::Status;
using testing::FakeHostEnvironment;
using testing::ScratchDirectory;
using testing::withRoot;

struct LoadCase {
    const char* name;
    std::map<std::string, std::string> files;  // relative path -> contents; a value of "<dir>" makes a directory
    std::vector<std::string> candidates;       // relative paths of the shipped candidates
    std::optional<std::string> dataRoot;       // NORVALE_DATA_ROOT, "<root>" standing for the scratch directory
    std::vector<Layer> layers;                 // paths and errors with "<root>"
    const char* settings;                      // the overlaid settings
};

const std::vector<std::string> twoCandidates = {"bin/Resources/appsettings.json", "other/Resources/appsettings.json"};

Layer absent(std::string name, std::string path) { return Layer{std::move(name), std::move(path), Status::absent}; }
Layer loaded(std::string name, std::string path, std::vector<std::string> sections) {
    return Layer{std::move(name), std::move(path), Status::loaded, std::move(sections)};
}
Layer unreadable(std::string name, std::string path, std::string error) {
    return Layer{std::move(name), std::move(path), Status::unreadable, {}, std::move(error)};
}

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class LayeredSettingsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LayeredSettingsLoad, RecordsEachLayerAndOverlaysThem) {
    const LoadCase& c = GetParam();
    ScratchDirectory scratch;
    for (const auto& [path, contents] : c.files) {
        if (contents == "<dir>")
            std::filesystem::create_directories(scratch.path() / path);
        else
            scratch.write(path, withRoot(contents, scratch.path()));
    }
    FakeHostEnvironment environment;
    environment.executable = scratch.path() / "bin";
    if (c.dataRoot) environment.variables["NORVALE_DATA_ROOT"] = withRoot(*c.dataRoot, scratch.path());
    std::vector<std::filesystem::path> candidates;
    for (const auto& candidate : c.candidates) candidates.push_back(scratch.path() / candidate);

    const LayeredSettings::Result result = LayeredSettings::load(candidates, environment);

    std::vector<Layer> expected = c.layers;
    for (Layer& layer : expected) {
        layer.path = withRoot(layer.path, scratch.path());
        if (layer.error) layer.error = withRoot(*layer.error, scratch.path());
    }
    EXPECT_EQ(result.layers, expected);
    EXPECT_EQ(result.settings, Json::parse(withRoot(c.settings, scratch.path())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayeredSettingsLoad,
    ::testing::Values(
        LoadCase{"NoFiles",
                 {},
                 twoCandidates,
                 "<root>/data",
                 {absent("shipped", "<root>/bin/Resources/appsettings.json"),
                  absent("local", "<root>/data/appsettings.local.json")},
                 "{}"},
        LoadCase{"NoCandidates",
                 {},
                 {},
                 "<root>/data",
                 {absent("shipped", ""), absent("local", "<root>/data/appsettings.local.json")},
                 "{}"},
        LoadCase{"FirstCandidateNotJsonSecondAnObject",
                 {{"bin/Resources/appsettings.json", "{oops"}, {"other/Resources/appsettings.json", R"({"A": 1})"}},
                 twoCandidates,
                 "<root>/data",
                 {loaded("shipped", "<root>/other/Resources/appsettings.json", {"A"}),
                  absent("local", "<root>/data/appsettings.local.json")},
                 R"({"A": 1})"},
        LoadCase{"BothCandidatesUnreadable",
                 {{"bin/Resources/appsettings.json", "[1, 2]"}, {"other/Resources/appsettings.json", "{oops"}},
                 twoCandidates,
                 "<root>/data",
                 {unreadable("shipped", "<root>/bin/Resources/appsettings.json", "not a JSON object"),
                  absent("local", "<root>/data/appsettings.local.json")},
                 "{}"},
        LoadCase{"LocalArrayIsNotAnObject",
                 {{"bin/Resources/appsettings.json", R"({"Monitoring": {"sweepIntervalSeconds": 10}})"},
                  {"data/appsettings.local.json", "[]"}},
                 twoCandidates,
                 "<root>/data",
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring"}),
                  unreadable("local", "<root>/data/appsettings.local.json", "not a JSON object")},
                 R"({"Monitoring": {"sweepIntervalSeconds": 10}})"},
        LoadCase{"LocalBareNumberIsAParseFailure",
                 {{"data/appsettings.local.json", " 7\n"}},
                 twoCandidates,
                 "<root>/data",
                 {absent("shipped", "<root>/bin/Resources/appsettings.json"),
                  unreadable("local", "<root>/data/appsettings.local.json",
                             "the text is not valid JSON: it must begin with an object or a list")},
                 "{}"},
        LoadCase{"EmptyLocalFile",
                 {{"data/appsettings.local.json", ""}},
                 twoCandidates,
                 "<root>/data",
                 {absent("shipped", "<root>/bin/Resources/appsettings.json"),
                  unreadable("local", "<root>/data/appsettings.local.json",
                             "the text is not valid JSON: it must begin with an object or a list")},
                 "{}"},
        LoadCase{"LocalDirectory",
                 {{"data/appsettings.local.json", "<dir>"}},
                 twoCandidates,
                 "<root>/data",
                 {absent("shipped", "<root>/bin/Resources/appsettings.json"),
                  unreadable("local", "<root>/data/appsettings.local.json",
                             "<root>/data/appsettings.local.json is not a regular file")},
                 "{}"},
        LoadCase{
            "SectionsOverlayKeyByKey",
            {{"bin/Resources/appsettings.json",
              R"({"Monitoring": {"sweepIntervalSeconds": 10, "idleThresholdSeconds": 300}, "RemoteSync": {"baseUrl": "https://a"}})"},
             {"data/appsettings.local.json",
              R"({"Monitoring": {"sweepIntervalSeconds": 5, "warningThresholdSeconds": [1]}, "RemoteSync": 3, "extra": true})"}},
            twoCandidates,
            "<root>/data",
            {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring", "RemoteSync"}),
             loaded("local", "<root>/data/appsettings.local.json", {"Monitoring", "RemoteSync", "extra"})},
            R"({"Monitoring": {"sweepIntervalSeconds": 5, "idleThresholdSeconds": 300, "warningThresholdSeconds": [1]},
                     "RemoteSync": 3, "extra": true})"},
        LoadCase{"DeeperLevelsAreReplacedWhole",
                 {{"bin/Resources/appsettings.json", R"({"S": {"inner": {"a": 1, "b": 2}}})"},
                  {"data/appsettings.local.json", R"({"S": {"inner": {"a": 3}}})"}},
                 twoCandidates,
                 "<root>/data",
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"S"}),
                  loaded("local", "<root>/data/appsettings.local.json", {"S"})},
                 R"({"S": {"inner": {"a": 3}}})"},
        LoadCase{"SectionsSortByCharacterCode",
                 {{"bin/Resources/appsettings.json", R"({"RemoteSync": {}, "extra": 1, "Monitoring": {}})"}},
                 twoCandidates,
                 "<root>/data",
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring", "RemoteSync", "extra"}),
                  absent("local", "<root>/data/appsettings.local.json")},
                 R"({"RemoteSync": {}, "extra": 1, "Monitoring": {}})"},
        LoadCase{"ShippedDataRootPlacesTheLocalFile",
                 {{"bin/Resources/appsettings.json", R"({"Monitoring": {"dataRootPath": "<root>/moved"}})"},
                  {"moved/appsettings.local.json", R"({"L": 1})"}},
                 twoCandidates,
                 std::nullopt,
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring"}),
                  loaded("local", "<root>/moved/appsettings.local.json", {"L"})},
                 R"({"Monitoring": {"dataRootPath": "<root>/moved"}, "L": 1})"},
        LoadCase{"EnvironmentDataRootWinsOverTheShippedOne",
                 {{"bin/Resources/appsettings.json", R"({"Monitoring": {"dataRootPath": "<root>/moved"}})"},
                  {"moved/appsettings.local.json", R"({"L": 1})"}},
                 twoCandidates,
                 "<root>/data",
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring"}),
                  absent("local", "<root>/data/appsettings.local.json")},
                 R"({"Monitoring": {"dataRootPath": "<root>/moved"}})"},
        LoadCase{"BlankEnvironmentDataRootIsIgnored",
                 {{"bin/Resources/appsettings.json", R"({"Monitoring": {"dataRootPath": "<root>/moved"}})"}},
                 twoCandidates,
                 "  ",
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring"}),
                  absent("local", "<root>/moved/appsettings.local.json")},
                 R"({"Monitoring": {"dataRootPath": "<root>/moved"}})"},
        LoadCase{"AShippedSectionThatFailsToDecodeLeavesTheDefaultRoot",
                 {{"bin/Resources/appsettings.json",
                   R"({"Monitoring": {"dataRootPath": "<root>/moved", "sweepIntervalSeconds": "x"}})"}},
                 twoCandidates,
                 std::nullopt,
                 {loaded("shipped", "<root>/bin/Resources/appsettings.json", {"Monitoring"}),
                  absent("local", "/Library/Application Support/Norvale/appsettings.local.json")},
                 R"({"Monitoring": {"dataRootPath": "<root>/moved", "sweepIntervalSeconds": "x"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LayeredSettings, TheLocalFileCannotMoveItself) {
    ScratchDirectory scratch;
    scratch.write("data/appsettings.local.json",
                  withRoot(R"({"Monitoring": {"dataRootPath": "<root>/elsewhere"}})", scratch.path()));
    scratch.write("elsewhere/appsettings.local.json", R"({"X": 1})");
    FakeHostEnvironment environment;
    environment.variables["NORVALE_DATA_ROOT"] = (scratch.path() / "data").string();

    const auto result = LayeredSettings::load({}, environment);
    EXPECT_EQ(result.layers[1].path, (scratch.path() / "data/appsettings.local.json").string());
    EXPECT_FALSE(result.settings.contains("X"));
    EXPECT_EQ(result.settings["Monitoring"]["dataRootPath"], (scratch.path() / "elsewhere").string());
}

TEST(LayeredSettings, ALayerIsWrittenWithItsKeysAndWithoutAnAbsentError) {
    const contracts::coding::Encoder encoder(contracts::coding::Style{.keys = contracts::coding::KeyForm::fieldName});
    EXPECT_EQ(
        *encoder.encodeJson(loaded("shipped", "/a/appsettings.json", {"Monitoring"})),
        Json::parse(
            R"({"name": "shipped", "path": "/a/appsettings.json", "status": "loaded", "sections": ["Monitoring"]})"));
    EXPECT_EQ(
        *encoder.encodeJson(unreadable("local", "/b", "not a JSON object")),
        Json::parse(
            R"({"name": "local", "path": "/b", "status": "unreadable", "sections": [], "error": "not a JSON object"})"));
    EXPECT_EQ((*encoder.encodeJson(absent("local", "/c")))["status"], "absent");
}

}  // namespace
}  // namespace norvale::daemon
