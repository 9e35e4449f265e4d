#include <gtest/gtest.h>

#include "cloud/connection/api_base_path.hpp"
#include "cloud/connection/vantor_build_info.hpp"
#include "cloud/connection/vantor_user_agent.hpp"

namespace norvale::daemon {
namespace {

TEST(ApiBasePath, BuildsTheBaseAddressFromTheOriginsEndOnly) {
    const std::string tag = "nvt-mr-m-1.0.28";
    const struct {
        const char* origin;
        std::optional<std::string> base;
    } cases[] = {
        {"https://cloud.example", "https://cloud.example/nvlxq/nvt-mr-m-1.0.28/"},
        {"https://cloud.example///", "https://cloud.example/nvlxq/nvt-mr-m-1.0.28/"},
        {"  https://cloud.example/ \n", "https://cloud.example/nvlxq/nvt-mr-m-1.0.28/"},
        {"https://cloud.example/api/v2/", "https://cloud.example/api/v2/nvlxq/nvt-mr-m-1.0.28/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/nvlxq/nvt-mr-m-1.0.28/"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"///", std::nullopt},
        {"  //  ", std::nullopt},
        {"cloud.example", std::nullopt},  // no scheme is added
        {"https://cloud example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(ApiBasePath::baseURL(c.origin, tag), c.base);
    }
}

TEST(ApiBasePath, TheClientTagSanitisesEachPiece) {
    const struct {
        std::optional<std::string_view> version;
        const char* tag;
    } cases[] = {
        {"1.0.28", "nvt-mr-m-1.0.28"},
        {"1.0.28-Beta_2", "nvt-mr-m-1.0.28-beta-2"},
        {"2.1.0+build.7", "nvt-mr-m-2.1.0"},
        {"+build.7", "nvt-mr-m-unknown"},
        {std::nullopt, "nvt-mr-m-unknown"},
        {"", "nvt-mr-m-unknown"},
        {"1.0 beta", "nvt-mr-m-1.0-beta"},
        {" 1.0 ", "nvt-mr-m-1.0"},
        {"\xC3\xA9", "nvt-mr-m--"},                        // one non-ASCII letter: one "-"
        {"e\xCC\x81", "nvt-mr-m--"},                       // a letter with a combining accent is one character
        {"1\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "nvt-mr-m-1-"},  // a joined emoji sequence too
        {"a//b", "nvt-mr-m-a--b"},                         // runs of "-" are kept
        {"-x-", "nvt-mr-m--x-"},
        {"\xE2\x80\x83" "1.0\xC2\xA0", "nvt-mr-m-1.0"},    // Unicode spaces are trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(ApiBasePath::clientTag("mr", "m", c.version), c.tag);
    }
    EXPECT_EQ(ApiBasePath::clientTag(" MR ", "M+", "1"), "nvt-mr-m--1");
    EXPECT_EQ(ApiBasePath::segment(""), "");
}

TEST(ApiBasePath, TheDaemonsOwnTagCarriesItsBuildVersion) {
    const auto version = VantorBuildInfo::version();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(ApiBasePath::clientTag(), "nvt-mr-m-" + ApiBasePath::segment(*version));
    EXPECT_EQ(ApiBasePath::requestPrefix(), "/nvlxq/" + ApiBasePath::clientTag());
    EXPECT_EQ(ApiBasePath::baseURL("https://a.example/"), "https://a.example/nvlxq/" + ApiBasePath::clientTag() + "/");
}

TEST(VantorBuildInfo, TrimsTheRecordedVersion) {
    EXPECT_EQ(VantorBuildInfo::version(" 1.0.28\n"), "1.0.28");
    EXPECT_EQ(VantorBuildInfo::version(""), std::nullopt);
    EXPECT_EQ(VantorBuildInfo::version(" \t"), std::nullopt);
    EXPECT_EQ(VantorBuildInfo::version(std::nullopt), std::nullopt);
}

TEST(VantorUserAgent, NamesProductVersionSystemAndArchitecture) {
    const VantorUserAgent::OsVersion sonoma{14, 5, 0};
    const struct {
        std::optional<std::string_view> version;
        const char* agent;
    } cases[] = {
        {"1.0.28", "norvale-vantor-mac-mr/1.0.28 (macOS 14.5.0; arm64)"},
        {"1.0.28-Beta_2", "norvale-vantor-mac-mr/1.0.28-Beta_2 (macOS 14.5.0; arm64)"},
        {"2.1.0+build.7", "norvale-vantor-mac-mr/2.1.0+build.7 (macOS 14.5.0; arm64)"},
        {"1.0 beta", "norvale-vantor-mac-mr/1.0-beta (macOS 14.5.0; arm64)"},
        {std::nullopt, "norvale-vantor-mac-mr/unknown (macOS 14.5.0; arm64)"},
        {"  ", "norvale-vantor-mac-mr/unknown (macOS 14.5.0; arm64)"},
        {"1.0(x)", "norvale-vantor-mac-mr/1.0-x- (macOS 14.5.0; arm64)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        EXPECT_EQ(VantorUserAgent::build(VantorUserAgent::product, c.version, sonoma, "arm64"), c.agent);
    }
    EXPECT_EQ(VantorUserAgent::build("p r", "1", {6, 1, 0}, " x86_64 "), "p-r/1 (macOS 6.1.0; x86_64)");
    EXPECT_EQ(VantorUserAgent::build("", "1", {0, 0, 0}, ""), "/1 (macOS 0.0.0; )");
}

TEST(VantorUserAgent, ReadsTheKernelReleaseNumbers) {
    const struct {
        const char* release;
        long major, minor, patch;
    } cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0}, {"5.15.153.1-microsoft", 5, 15, 153}, {"6.8", 6, 8, 0}, {"garbage", 0, 0, 0}, {"", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        const auto os = VantorUserAgent::osVersionFromRelease(c.release);
        EXPECT_EQ(os.major, c.major);
        EXPECT_EQ(os.minor, c.minor);
        EXPECT_EQ(os.patch, c.patch);
    }
    EXPECT_TRUE(VantorUserAgent::current().starts_with("norvale-vantor-mac-mr/"));
    EXPECT_NE(VantorUserAgent::current().find(" (macOS "), std::string::npos);
}

}  // namespace
}  // namespace norvale::daemon
