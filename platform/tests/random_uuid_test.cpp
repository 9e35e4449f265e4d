#include "norvale/platform/random_uuid.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

TEST(RandomUuid, IsALowerCaseVersionFourUuidAndNeverRepeats) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::string uuid = newRandomUuid();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
        seen.insert(uuid);
    }
    // Another thread draws its own.
    std::thread([&] {
        for (int i = 0; i < 100; ++i) seen.insert(newRandomUuid());
    }).join();
    EXPECT_EQ(seen.size(), 1100u);
}

// A forked child goes on from a copy of its parent's memory: it must not hand out the ids its
// parent hands out next.
TEST(RandomUuid, AForkedChildAndItsParentDrawDifferentIds) {
    (void)newRandomUuid();
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string uuid = newRandomUuid();
        const bool written = ::write(pipe[1], uuid.data(), uuid.size()) == static_cast<ssize_t>(uuid.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipe[1]);
    std::array<char, 36> fromChild{};
    const ssize_t got = ::read(pipe[0], fromChild.data(), fromChild.size());
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, 36);
    EXPECT_NE(std::string(fromChild.data(), fromChild.size()), newRandomUuid());
}

}  // namespace
}  // namespace norvale::platform
