// The web-monitoring picks and the service's levels in the safeguards file, and the service's
// levels read out of a policy bundle.

#include "cloud/sync/web_monitoring_pick_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace pick_store_cases {

using Json = nlohmann::json;

struct PickFile {
    testing::TemporaryDirectory folder;
    std::filesystem::path path = folder / "vantor-safeguards.json";
    SafeguardsFileWebMonitoringPickStore store{path.string()};

    void write(const std::string& text) const { folder.write("vantor-safeguards.json", text); }
    std::string text() const { return testing::TemporaryDirectory::read(path); }
};

TEST(SafeguardsFileWebMonitoringPickStore, LoadsPicksAsTheyAreOrSaysWhyNot) {
    PickFile f;
    const std::string malformed = f.path.string() + " has a childWebMonitoring value that is not a map of strings";
    const struct {
        const char* label;
        const char* file;
        std::expected<WebMonitoringLevels, std::string> expected;
    } cases[] = {
        {"no key", R"({"watchedAccountUids":[]})", WebMonitoringLevels{}},
        {"texts untouched", R"({"childWebMonitoring":{" 1501":"OFF ","1502":"sites"}})",
         WebMonitoringLevels{{" 1501", "OFF "}, {"1502", "sites"}}},
        {"an array", R"({"childWebMonitoring":["1501"]})", std::unexpected(malformed)},
        {"a number as a level", R"({"childWebMonitoring":{"1501":1}})", std::unexpected(malformed)},
        {"null", R"({"childWebMonitoring":null})", std::unexpected(malformed)},
        {"no object at the top", "[]", std::unexpected(f.path.string() + " is not a JSON object")},
    };
    for (const auto& c : cases) {
        f.write(c.file);
        const auto loaded = f.store.loadPicks();
        if (c.expected) {
            ASSERT_TRUE(loaded) << c.label << ": " << loaded.error().message;
            EXPECT_EQ(*loaded, *c.expected) << c.label;
        } else {
            ASSERT_FALSE(loaded) << c.label;
            EXPECT_EQ(loaded.error().message, c.expected.error()) << c.label;
        }
    }
    std::filesystem::remove(f.path);
    EXPECT_EQ(f.store.loadPicks().error().code, "not_found");
}

TEST(SafeguardsFileWebMonitoringPickStore, ForgettingRemovesTheUidsAndTheEmptiedKey) {
    const struct {
        const char* label;
        const char* file;
        std::vector<std::string> uids;
        const char* expected;
    } cases[] = {
        {"one of two", R"({"childWebMonitoring":{"1501":"off","1502":"sites"},"b/c":"x/y"})", {"1501", "1777"},
         "{\n  \"b/c\": \"x/y\",\n  \"childWebMonitoring\": {\n    \"1502\": \"sites\"\n  }\n}\n"},
        {"the last one", R"({"zed":1,"childWebMonitoring":{"1501":"off"},"alpha":[]})", {"1501"},
         "{\n  \"alpha\": [],\n  \"zed\": 1\n}\n"},
        {"a malformed value goes too", R"({"childWebMonitoring":[1],"a":1})", {}, "{\n  \"a\": 1\n}\n"},
        {"nothing to remove still rewrites", R"({"a":1})", {"1501"}, "{\n  \"a\": 1\n}\n"},
    };
    for (const auto& c : cases) {
        PickFile f;
        f.write(c.file);
        ASSERT_TRUE(f.store.forget(c.uids)) << c.label;
        EXPECT_EQ(f.text(), c.expected) << c.label;
    }
}

TEST(SafeguardsFileWebMonitoringPickStore, EqualServerLevelsWriteNothing) {
    PickFile f;
    f.write(R"({"serverWebMonitoring":{"1501":"off"},"a":1})");
    ::chmod(f.path.c_str(), 0644);
    const auto stamp = [&] {
        struct stat info {};
        ::stat(f.path.c_str(), &info);
        return std::pair(info.st_ino, info.st_mtim.tv_nsec + info.st_mtim.tv_sec * 1000000000LL);
    };
    const auto before = stamp();
    ASSERT_TRUE(f.store.saveServerLevels({{"1501", "off"}}));
    EXPECT_EQ(stamp(), before);
    EXPECT_EQ(f.text(), R"({"serverWebMonitoring":{"1501":"off"},"a":1})");

    ASSERT_TRUE(f.store.saveServerLevels({{"1501", "sites"}, {"1502", "off"}}));
    EXPECT_EQ(Json::parse(f.text()), Json::parse(R"({"serverWebMonitoring":{"1501":"sites","1502":"off"},"a":1})"));
    ASSERT_TRUE(f.store.saveServerLevels({}));
    EXPECT_EQ(Json::parse(f.text()), Json::parse(R"({"serverWebMonitoring":{},"a":1})")) << "the key stays";
    const auto emptied = stamp();
    ASSERT_TRUE(f.store.saveServerLevels({}));
    EXPECT_EQ(stamp(), emptied);

    f.write(R"({"serverWebMonitoring":"off"})");
    ASSERT_TRUE(f.store.saveServerLevels({{"1501", "off"}}));
    EXPECT_EQ(Json::parse(f.text()), Json::parse(R"({"serverWebMonitoring":{"1501":"off"}})"));
}

TEST(ServerWebMonitoringLevels, EveryExactlyMatchingPolicyOfABoundChildCounts) {
    const struct {
        const char* label;
        const char* bundle;
        WebMonitoringLevels expected;
    } cases[] = {
        {"a later entry saying OFF wins",
         R"({"child_bindings":[{"user_sid":"1501"}],"child_policies":[{"user_sid":"1501","web_monitoring":"sites"},
             {"user_sid":" 1501 ","web_monitoring":" OFF "}]})",
         {{"1501", "off"}}},
        {"bound without a policy, listed without a binding",
         R"({"child_bindings":[{"user_sid":"1502"}],"child_policies":[{"user_sid":"1501","web_monitoring":"off"}]})",
         {{"1502", "sites"}}},
        {"no web_monitoring, another value, a non-object entry",
         R"({"child_bindings":[{"user_sid":"1501"},{"user_sid":"1502"}],
             "child_policies":["x",{"user_sid":"1501"},{"user_sid":"1502","web_monitoring":"everything"}]})",
         {{"1501", "sites"}, {"1502", "sites"}}},
        {"no policies list", R"({"child_bindings":[{"user_sid":"1501"}],"child_policies":{}})", {{"1501", "sites"}}},
        {"no bindings", R"({"child_policies":[{"user_sid":"1501","web_monitoring":"off"}]})", {}},
        {"a uid below the first person account is no child's",
         R"({"child_bindings":[{"user_sid":"501"}],"child_policies":[{"user_sid":"501","web_monitoring":"off"}]})", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ServerWebMonitoringLevels::parse(Json::parse(c.bundle), 1000), c.expected) << c.label;
    }
}

}  // namespace pick_store_cases
}  // namespace norvale::daemon
