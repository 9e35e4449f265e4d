// The orchestrator's reading of the policy file.

#include "monitoring/watched_policy_index.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../support/temporary_directory.hpp"

namespace norvale::daemon {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(WatchedPolicyIndexTest, ReadsSubjectsKeysAndBundleMatchersOfThePolicySets) {
    const auto index = WatchedPolicyIndexCache::parse(R"({
      "child_policy_sets": [
        {"subject_platform_id": "1001", "compiled_app_rules": [
          {"tracking_key": "App:Game", "matchers": [
            {"type": "Bundle_ID_Equals", "value": "Com.Example.Game"},
            {"type": "bundle_id_prefix", "value": "Org.Example."},
            {"type": "process_name_equals", "value": "game"},
            {"type": "bundle_id_equals", "value": ""},
            {"type": 3, "value": "x"}, "not an object"]},
          {"tracking_key": 7}, "not a rule"]},
        {"subject_platform_id": ""},
        {"subject_platform_id": 1002},
        {"subject_platform_id": "1003"},
        "not a set"],
      "child_policies": [{"user_sid": "2000", "policies": [{"app_key": "ignored"}]}]
    })");
    EXPECT_THAT(index.guardedUids, ElementsAre("1001", "1003"));
    EXPECT_THAT(index.watchedKeys, ElementsAre("app:game", "com.example.game"));
    EXPECT_THAT(index.watchedPrefixes, ElementsAre("org.example."));
}

TEST(WatchedPolicyIndexTest, ReadsTheOlderLayoutWithProcessNamesAsKeys) {
    const auto index = WatchedPolicyIndexCache::parse(R"({"child_policies": [
        {"user_sid": "501", "subject_platform_id": "9", "policies": [
          {"app_key": "Chess", "matchers": [{"type": "process_name_equals", "value": "Chess"},
                                            {"type": "bundle_id_prefix", "value": "com.apple."}]}]},
        {"user_sid": 5, "subject_platform_id": "502"},
        {"user_sid": "", "subject_platform_id": "503"}]})");
    EXPECT_THAT(index.guardedUids, ElementsAre("501", "502"));
    EXPECT_THAT(index.watchedKeys, ElementsAre("chess"));
    EXPECT_THAT(index.watchedPrefixes, ElementsAre("com.apple."));
}

TEST(WatchedPolicyIndexTest, AnythingButAnObjectGivesTheEmptyIndex) {
    for (const char* document : {"", "[]", "\"text\"", "{", "null", R"({"child_policy_sets": {}})"}) {
        EXPECT_EQ(WatchedPolicyIndexCache::parse(document), WatchedPolicyIndex{}) << document;
    }
}

TEST(WatchedPolicyIndexTest, WatchesExactKeysAndPrefixesInAnyLetterCase) {
    const WatchedPolicyIndex index{{}, {"com.example.game"}, {"org.example."}};
    EXPECT_TRUE(index.isWatched("Com.Example.Game"));
    EXPECT_TRUE(index.isWatched("org.example.tool"));
    EXPECT_FALSE(index.isWatched("com.example.game2"));
    EXPECT_FALSE(index.isWatched("org.exampl"));
    EXPECT_FALSE(index.isWatched(""));
    EXPECT_FALSE(index.isWatched(std::nullopt));
}

class WatchedPolicyIndexCacheTest : public ::testing::Test {
protected:
    static std::string policyOf(const std::string& subject) {
        return R"({"child_policy_sets":[{"subject_platform_id":")" + subject + R"("}]})";
    }
    void setModificationTime(std::int64_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    testing::TemporaryDirectory root;
    fs::path file = root / "state/policies.json";
    WatchedPolicyIndexCache cache{file};
};

TEST_F(WatchedPolicyIndexCacheTest, RereadsTheFileOnlyWhenItsSizeOrTimeChanged) {
    EXPECT_THAT(cache.load().guardedUids, IsEmpty());  // no file yet

    root.write("state/policies.json", policyOf("1001"));
    setModificationTime(1'700'000'000);
    EXPECT_THAT(cache.load().guardedUids, ElementsAre("1001"));

    // Rewritten with the same size and time: taken for the same file.
    root.write("state/policies.json", policyOf("1002"));
    setModificationTime(1'700'000'000);
    EXPECT_THAT(cache.load().guardedUids, ElementsAre("1001"));

    setModificationTime(1'700'000'001);
    EXPECT_THAT(cache.load().guardedUids, ElementsAre("1002"));

    root.write("state/policies.json", policyOf("10003"));  // another size, same time
    setModificationTime(1'700'000'001);
    EXPECT_THAT(cache.load().guardedUids, ElementsAre("10003"));

    fs::remove(file);
    EXPECT_THAT(cache.load().guardedUids, IsEmpty());
}

TEST_F(WatchedPolicyIndexCacheTest, ABrokenFileOrALinkGivesTheEmptyIndex) {
    root.write("state/policies.json", "{\"child_policy_sets\": [");
    EXPECT_EQ(cache.load(), WatchedPolicyIndex{});

    const fs::path real = root.write("real.json", policyOf("1001"));
    fs::remove(file);
    fs::create_symlink(real, file);
    EXPECT_EQ(cache.load(), WatchedPolicyIndex{});
}

}  // namespace
}  // namespace norvale::daemon
