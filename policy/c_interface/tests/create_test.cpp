// Creating an engine through the built library: the exact "core_create_result" and what a refused
// configuration leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "c_buffer.hpp"
#include "norvale_policy_core.h"

namespace norvale::policy::testing_c {
namespace {

std::string config(const std::string& reset, const std::string& thresholds, const std::string& lease = "") {
    return R"({"schema_version":1,"type":"core_config","device_id":"dev-1","platform":"linux",)"
           R"("day_reset_time_local":)" + json_quoted(reset) + R"(,"warning_threshold_seconds":)" + thresholds +
           lease + "}";
}

struct CreateCase {
    const char* name;
    std::string config;
    std::string result;
};

void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class CreateResult : public testing::TestWithParam<CreateCase> {};

TEST_P(CreateResult, EchoesTheConfigurationWithCleanedThresholds) {
    void* handle = nullptr;
    Buffer buffer;
    ASSERT_EQ(norvale_core_create(bytes(GetParam().config), GetParam().config.size(), &handle, buffer.out()), 0)
        << buffer.text();
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(buffer.text(), GetParam().result);
    EXPECT_EQ(norvale_core_destroy(handle), 0);
}

std::string result(const std::string& reset, const std::string& thresholds) {
    return R"({"schema_version":1,"type":"core_create_result","platform":"linux","day_reset_time_local":)" +
           json_quoted(reset) + R"(,"warning_threshold_seconds":)" + thresholds + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateResult,
    testing::Values(
        CreateCase{"thresholds_cleaned", config("06:30", "[600,0,300,-5,600]"), result("06:30", "[300,600]")},
        CreateCase{"reset_time_blanks_kept", config(" 06:30 ", "[]"), result(" 06:30 ", "[]")},
        CreateCase{"reset_time_with_seconds", config("06:30:15", "[60]"), result("06:30:15", "[60]")},
        CreateCase{"lease_null", config("00:00", "[1]", R"(,"lease_duration_seconds":null)"), result("00:00", "[1]")},
        CreateCase{"lease_beyond_any_day", config("00:00", "[1]", R"(,"lease_duration_seconds":9223372036854775807)"),
                   result("00:00", "[1]")},
        CreateCase{"largest_threshold", config("04:00", "[2147483647]"), result("04:00", "[2147483647]")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateResult, PlatformIsEchoedAsGiven) {
    const std::string text = R"({"schema_version":1,"type":"core_config","device_id":"","platform":" Linux/x86 \u00e9",)"
                             R"("day_reset_time_local":"4:00","warning_threshold_seconds":[]})";
    void* handle = nullptr;
    Buffer buffer;
    ASSERT_EQ(norvale_core_create(bytes(text), text.size(), &handle, buffer.out()), 0) << buffer.text();
    EXPECT_EQ(buffer.text(), R"({"schema_version":1,"type":"core_create_result","platform":" Linux/x86 )"
                             "\xc3\xa9"
                             R"(","day_reset_time_local":"4:00","warning_threshold_seconds":[]})");
    norvale_core_destroy(handle);
}

TEST(CreateResult, EnginesAreIndependent) {
    const std::string text = config("04:00", "[]");
    void* first = nullptr;
    void* second = nullptr;
    Buffer buffer;
    ASSERT_EQ(norvale_core_create(bytes(text), text.size(), &first, buffer.out()), 0);
    ASSERT_EQ(norvale_core_create(bytes(text), text.size(), &second, buffer.out()), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(norvale_core_destroy(first), 0);
    Buffer info;
    EXPECT_EQ(norvale_core_export_snapshot(second, info.out()), 0);  // the second still answers
    EXPECT_EQ(norvale_core_destroy(second), 0);
}

// A parser that quotes the bytes it failed on must not make the error document invalid UTF-8.
TEST(CreateErrors, MessageQuotingInvalidUtf8IsRepaired) {
    const std::string text = "{\"schema_version\":\xff}";
    void* handle = nullptr;
    Buffer buffer;
    EXPECT_EQ(norvale_core_create(bytes(text), text.size(), &handle, buffer.out()), 2);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(buffer.text(),
              error_document("invalid_argument", "syntax error while parsing value - invalid literal; last read: "
                                                 "'\"schema_version\":\xef\xbf\xbd' at line 1 column 19"));
}

}  // namespace
}  // namespace norvale::policy::testing_c
