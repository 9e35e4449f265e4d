#include "norvale/platform/unix_socket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class UnixSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/norvale-sock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/s.sock";
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    UniqueFd listenWithBacklog(int backlog) {
        UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd.get(), backlog), 0);
        return fd;
    }

    std::string dir_;
    std::string path_;
};

TEST_F(UnixSocketTest, UnusablePathsAreUnreachable) {
    const auto later = Clock::now() + 1s;
    for (const std::string& path : {std::string(), std::string("/tmp/a\0b", 8), "/tmp/" + std::string(103, 'x'),
                                    path_}) {  // path_ names no socket yet
        const auto socket = connectUnixStream(path, later);
        ASSERT_FALSE(socket.has_value()) << path;
        EXPECT_EQ(socket.error(), SocketError::unreachable) << path;
    }
}

TEST_F(UnixSocketTest, PastDeadlineStillConnectsWhenTheListenerHasRoom) {
    const UniqueFd listener = listenWithBacklog(4);
    EXPECT_TRUE(connectUnixStream(path_, Clock::now() - 1s).has_value());
}

TEST_F(UnixSocketTest, FullBacklogWaitsOnlyUntilTheDeadline) {
    const UniqueFd listener = listenWithBacklog(0);
    auto first = connectUnixStream(path_, Clock::now() + 1s);  // takes the only place in the queue
    ASSERT_TRUE(first.has_value());

    const auto start = Clock::now();
    const auto second = connectUnixStream(path_, start + 200ms);
    const auto waited = Clock::now() - start;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), SocketError::timedOut);
    EXPECT_GE(waited, 150ms);
    EXPECT_LT(waited, 1s);

    const auto noWait = connectUnixStream(path_, Clock::now());
    ASSERT_FALSE(noWait.has_value());
    EXPECT_EQ(noWait.error(), SocketError::timedOut);
}

TEST_F(UnixSocketTest, WritingToAClosedPeerIsBrokenWithoutASignal) {
    const UniqueFd listener = listenWithBacklog(4);
    auto client = connectUnixStream(path_, Clock::now() + 1s);
    ASSERT_TRUE(client.has_value());
    ::close(::accept(listener.get(), nullptr, nullptr));

    const auto sent = sendAll(*client, std::string(4 << 20, 'x'), Clock::now() + 1s);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), SocketError::broken);
}

TEST_F(UnixSocketTest, ReceiveWaitsForDataUntilTheDeadlineAndReportsTheEnd) {
    const UniqueFd listener = listenWithBacklog(4);
    auto client = connectUnixStream(path_, Clock::now() + 1s);
    ASSERT_TRUE(client.has_value());
    UniqueFd server(::accept(listener.get(), nullptr, nullptr));
    char buffer[16];

    const auto start = Clock::now();
    const auto silent = receiveSome(*client, buffer, start + 100ms);
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error(), SocketError::timedOut);
    EXPECT_GE(Clock::now() - start, 90ms);

    ASSERT_EQ(::write(server.get(), "hi", 2), 2);
    server.reset();
    EXPECT_EQ(receiveSome(*client, buffer, Clock::now() + 1s), 2u);
    EXPECT_EQ(receiveSome(*client, buffer, Clock::now() + 1s), 0u);
}

}  // namespace
}  // namespace norvale::platform
