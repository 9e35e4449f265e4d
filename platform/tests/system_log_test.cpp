#include "norvale/platform/system_log.hpp"

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

TEST(Logger, WritesToItsSinkWithSubsystemAndCategory) {
    CapturingLogSink sink;
    Logger logger("com.example.daemon", "policy-loader", sink);
    logger.info("loaded");
    logger.error("failed: %s is not a format");
    auto lines = sink.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].subsystem, "com.example.daemon");
    EXPECT_EQ(lines[0].category, "policy-loader");
    EXPECT_EQ(lines[1].message, "failed: %s is not a format");
}

TEST(Logger, FollowsTheDefaultSinkInstalledLater) {
    Logger logger("com.example.daemon", "ipc");
    CapturingLogSink sink;
    setDefaultLogSink(&sink);
    logger.notice("accepted");
    setDefaultLogSink(nullptr);
    EXPECT_EQ(sink.messages("ipc"), std::vector<std::string>{"accepted"});
    EXPECT_TRUE(sink.messages("other").empty());
}

}  // namespace
}  // namespace norvale::platform
