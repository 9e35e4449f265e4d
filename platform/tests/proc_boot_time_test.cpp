#include "norvale/platform/proc_boot_time.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "norvale/platform/testing/temporary_folder.hpp"

namespace norvale::platform {
namespace {

using testing::TemporaryFolder;

TEST(BootTimeSeconds, ReadsTheBtimeLine) {
    struct Case {
        const char* stat;
        std::optional<std::int64_t> expected;
    };
    for (const Case& c : {Case{"cpu 1 2\nbtime 1700000000\nprocesses 5\n", 1'700'000'000},
                          Case{"cpu 1 2\nbtime 1700000001", 1'700'000'001},
                          Case{"cpu 1 2\nprocesses 5\n", std::nullopt},
                          Case{"btime soon\n", std::nullopt},
                          Case{"xbtime 5\n", std::nullopt}}) {
        TemporaryFolder proc;
        proc.write("stat", c.stat);
        EXPECT_EQ(bootTimeSeconds(proc.path()), c.expected) << c.stat;
    }
    EXPECT_EQ(bootTimeSeconds(TemporaryFolder().path()), std::nullopt);
}

TEST(BootTimeSeconds, TheMachinesBootIsInThePast) {
    const auto boot = bootTimeSeconds();
    ASSERT_TRUE(boot.has_value());
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    EXPECT_GT(*boot, 0);
    EXPECT_LE(*boot, now.count());
    EXPECT_EQ(bootTimeSeconds(), boot);
}

TEST(BootId, ReadsTheKernelsOneLineId) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    for (const Case& c : {Case{"6a1f3c2e-9b1d-4c55-8e0a-2f4b7d9e1c3a\n", "6a1f3c2e-9b1d-4c55-8e0a-2f4b7d9e1c3a"},
                          Case{"6a1f3c2e", "6a1f3c2e"}, Case{"\n", std::nullopt}, Case{"two words\n", std::nullopt}}) {
        TemporaryFolder proc;
        proc.write("sys/kernel/random/boot_id", c.text);
        EXPECT_EQ(bootId(proc.path()), c.expected) << c.text;
    }
    EXPECT_EQ(bootId(TemporaryFolder().path()), std::nullopt);
    ASSERT_TRUE(bootId().has_value()) << "this machine's";
    EXPECT_EQ(bootId(), bootId());
}

}  // namespace
}  // namespace norvale::platform
