#include "norvale/platform/socket_write_finisher.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SocketPair {
    UniqueFd server, client;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
        server.reset(fds[0]);
        client.reset(fds[1]);
    }
};

// Everything the client receives until the end of the stream or `deadline`.
std::string readToEnd(const UniqueFd& client, SocketDeadline deadline) {
    std::string got;
    std::string buffer(1 << 16, '\0');
    for (;;) {
        const auto n = receiveSome(client, buffer, deadline);
        if (!n || *n == 0) return got;
        got.append(buffer.data(), *n);
    }
}

TEST(SocketWriteFinisherTest, AReadingPeerGetsTheWholeAnswerThenTheEnd) {
    SocketWriteFinisher finisher;
    SocketPair pair;
    const std::string answer(4 << 20, 'a');  // far more than the socket buffer
    finisher.writeAndClose(std::move(pair.server), answer, Clock::now() + 10s);
    EXPECT_EQ(readToEnd(pair.client, Clock::now() + 10s), answer);
}

TEST(SocketWriteFinisherTest, TheWholeWriteEndsAtItsDeadlineHoweverTheSlowPeerReads) {
    struct Case {
        const char* name;
        std::size_t bytesPerRead;  // 0: the peer never reads
    };
    for (const Case& c : {Case{"never reads", 0}, Case{"drains a byte at a time", 1}}) {
        SocketWriteFinisher finisher;
        SocketPair pair;
        const std::string answer(4 << 20, 'a');
        const auto start = Clock::now();
        finisher.writeAndClose(std::move(pair.server), answer, start + 150ms);
        std::string got;
        char byte = 0;
        while (finisher.pendingCount() > 0 && Clock::now() < start + 20s) {
            if (c.bytesPerRead > 0 && ::recv(pair.client.get(), &byte, 1, 0) == 1) got += byte;
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(finisher.pendingCount(), 0u) << c.name;
        got += readToEnd(pair.client, Clock::now() + 10s);
        EXPECT_LT(got.size(), answer.size()) << c.name;  // cut off, and the stream then ended
    }
}

TEST(SocketWriteFinisherTest, APeerThatIsGoneEndsTheWriteAtOnceWithoutASignal) {
    SocketWriteFinisher finisher;
    SocketPair pair;
    pair.client.reset();
    finisher.writeAndClose(std::move(pair.server), std::string(4 << 20, 'a'), Clock::now() + 60s);
    EXPECT_EQ(finisher.pendingCount(), 0u);
}

}  // namespace
}  // namespace norvale::platform
