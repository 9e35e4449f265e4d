#include "native_host/native_messaging_framing.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "norvale/platform/signals.hpp"
#include "support/frames.hpp"
#include "support/pipe_pair.hpp"

namespace norvale::browser {
namespace {

namespace Framing = NativeMessagingFraming;
using Result = Framing::ReadResult;
using testing::PipePair;

struct ReadCase {
    std::string name;
    std::string input;
    Result expected;
    std::string leftUnread;  // what the read must not have consumed
};

class FramingReadTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(FramingReadTable, ReadsOneFrameAndNoMore) {
    const ReadCase& c = GetParam();
    PipePair pipe;
    // The writer closes its end after the input, as a browser closing the port would.
    std::thread writer([&] {
        pipe.put(c.input);
        pipe.writeEnd.reset();
    });
    const Result got = Framing::readFrame(pipe.readEnd.get());
    writer.join();
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.length, c.expected.length);
    EXPECT_EQ(got.payload.size(), c.expected.payload.size());
    EXPECT_TRUE(got.payload == c.expected.payload);
    EXPECT_TRUE(pipe.rest() == c.leftUnread);
}

const std::string kMaxPayload(Framing::maxInboundBytes, 'm');

INSTANTIATE_TEST_SUITE_P(
    Frames, FramingReadTable,
    ::testing::Values(
        ReadCase{"closed_before_any_byte", "", Result::endOfStream(), ""},
        ReadCase{"one_prefix_byte", std::string(1, '\x02'), Result::truncated(), ""},
        ReadCase{"two_prefix_bytes", std::string(2, '\x02'), Result::truncated(), ""},
        ReadCase{"three_prefix_bytes", std::string(3, '\x02'), Result::truncated(), ""},
        ReadCase{"zero_length_reads_nothing_more", testing::lengthPrefix(0) + "{}", Result::invalidLength(0), "{}"},
        ReadCase{"one_past_the_limit", testing::lengthPrefix(1048577) + "{}", Result::invalidLength(1048577), "{}"},
        ReadCase{"largest_prefix", testing::lengthPrefix(0xFFFFFFFFu) + "x", Result::invalidLength(0xFFFFFFFFu), "x"},
        ReadCase{"payload_one_short", testing::lengthPrefix(10) + "123456789", Result::truncated(), ""},
        ReadCase{"payload_missing", testing::lengthPrefix(10), Result::truncated(), ""},
        ReadCase{"small_frame_then_next", testing::lengthPrefix(2) + "{}" + testing::lengthPrefix(2) + "[]", Result::frame("{}"), testing::lengthPrefix(2) + "[]"},
        ReadCase{"frame_at_the_limit", testing::lengthPrefix(Framing::maxInboundBytes) + kMaxPayload, Result::frame(kMaxPayload), ""}),
    [](const auto& info) { return info.param.name; });

TEST(FramingEncode, PrefixesTheLengthAndRefusesOversizePayloads) {
    EXPECT_EQ(Framing::encode("{}"), std::optional<std::string>(std::string("\x02\x00\x00\x00{}", 6)));
    EXPECT_EQ(Framing::encode(""), std::optional<std::string>(std::string(4, '\0')));

    const auto atLimit = Framing::encode(kMaxPayload);
    ASSERT_TRUE(atLimit.has_value());
    ASSERT_EQ(atLimit->size(), 1048580u);
    EXPECT_EQ(atLimit->substr(0, 4), std::string("\x00\x00\x10\x00", 4));
    EXPECT_TRUE(atLimit->substr(4) == kMaxPayload);

    EXPECT_EQ(Framing::encode(std::string(1048577, 'x')), std::nullopt);
}

TEST(FramingWrite, WritesWholeFramesThatReadBack) {
    PipePair pipe;
    const std::string first = *Framing::encode(R"({"type":"verdict"})");
    const std::string second = *Framing::encode(kMaxPayload);
    // The large frame goes through a pipe far smaller than it, in many partial writes.
    std::thread writer([&] {
        EXPECT_TRUE(Framing::writeAll(first, pipe.writeEnd.get()));
        EXPECT_TRUE(Framing::writeAll(second, pipe.writeEnd.get()));
        EXPECT_TRUE(Framing::writeAll("", pipe.writeEnd.get()));
        pipe.writeEnd.reset();
    });
    EXPECT_EQ(Framing::readFrame(pipe.readEnd.get()), Result::frame(R"({"type":"verdict"})"));
    EXPECT_TRUE(Framing::readFrame(pipe.readEnd.get()) == Result::frame(kMaxPayload));
    EXPECT_EQ(Framing::readFrame(pipe.readEnd.get()), Result::endOfStream());
    writer.join();
}

TEST(FramingWrite, FailsWhenTheReaderHasGone) {
    platform::ignoreSignal(SIGPIPE);
    PipePair pipe;
    pipe.readEnd.reset();
    EXPECT_FALSE(Framing::writeAll("\x02\x00\x00\x00{}", pipe.writeEnd.get()));
}

// A reader thread fed one byte per read: each byte is written only once the reader sleeps in read
// again, so no read can get two.
TEST(FramingRead, AssemblesAFrameDeliveredOneByteAtATime) {
    PipePair pipe;
    const std::string frame = *Framing::encode(R"({"type":"hello"})");
    std::promise<pid_t> readerId;
    auto reader = std::async(std::launch::async, [&] {
        readerId.set_value(testing::currentThreadId());
        return Framing::readFrame(pipe.readEnd.get());
    });
    const pid_t tid = readerId.get_future().get();
    for (const char byte : frame) {
        ASSERT_TRUE(testing::awaitBlockedIn(tid, SYS_read));
        ASSERT_TRUE(pipe.put(std::string(1, byte)));
    }
    EXPECT_EQ(reader.get(), Result::frame(R"({"type":"hello"})"));
}

// Signals that interrupt a blocked call without restarting it, so the call sees EINTR.
class InterruptedCalls : public ::testing::Test {
protected:
    static inline std::atomic<int> delivered{0};
    static void count(int) { delivered.fetch_add(1); }

    void SetUp() override {
        delivered = 0;
        struct sigaction action{};
        action.sa_handler = &InterruptedCalls::count;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous_), 0);
    }
    void TearDown() override { ::sigaction(SIGUSR1, &previous_, nullptr); }

    // Interrupts thread `tid` (of thread handle `thread`) once it sleeps in `call`.
    static void interrupt(pthread_t thread, pid_t tid, long call) {
        const int before = delivered.load();
        ASSERT_TRUE(testing::awaitBlockedIn(tid, call));
        ASSERT_EQ(::pthread_kill(thread, SIGUSR1), 0);
        ASSERT_TRUE(platform::testing::SpawnedProcess::awaitCondition([&] { return delivered.load() > before; }));
    }

private:
    struct sigaction previous_{};
};

TEST_F(InterruptedCalls, AnInterruptedReadIsRetriedAtTheSamePosition) {
    PipePair pipe;
    const std::string frame = *Framing::encode(R"({"type":"web_visit","host":"example.com"})");
    std::promise<std::pair<pthread_t, pid_t>> readerIds;
    auto reader = std::async(std::launch::async, [&] {
        readerIds.set_value({::pthread_self(), testing::currentThreadId()});
        return Framing::readFrame(pipe.readEnd.get());
    });
    const auto [thread, tid] = readerIds.get_future().get();

    // Interrupted before the prefix, inside the prefix and inside the payload.
    interrupt(thread, tid, SYS_read);
    ASSERT_TRUE(pipe.put(frame.substr(0, 2)));
    interrupt(thread, tid, SYS_read);
    ASSERT_TRUE(pipe.put(frame.substr(2, 8)));
    interrupt(thread, tid, SYS_read);
    ASSERT_TRUE(pipe.put(frame.substr(10)));

    EXPECT_EQ(reader.get(), Result::frame(R"({"type":"web_visit","host":"example.com"})"));
    EXPECT_EQ(delivered.load(), 3);
}

TEST_F(InterruptedCalls, AnInterruptedWriteIsRetried) {
    PipePair pipe;
    // A full pipe holds the writer's first write asleep with nothing written.
    const std::size_t filler = pipe.fill();
    const std::string frame = *Framing::encode(R"({"type":"verdict","host":"example.com"})");
    std::promise<std::pair<pthread_t, pid_t>> writerIds;
    auto writer = std::async(std::launch::async, [&] {
        writerIds.set_value({::pthread_self(), testing::currentThreadId()});
        return Framing::writeAll(frame, pipe.writeEnd.get());
    });
    const auto [thread, tid] = writerIds.get_future().get();
    interrupt(thread, tid, SYS_write);

    EXPECT_EQ(pipe.take(filler).size(), filler);
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(pipe.rest(), frame);
}

}  // namespace
}  // namespace norvale::browser
