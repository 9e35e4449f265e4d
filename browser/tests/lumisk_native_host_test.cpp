#include "native_host/lumisk_native_host.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <thread>

#include "native_host/native_messaging_framing.hpp"
#include "norvale/platform/signals.hpp"
#include "support/fake_host_transport.hpp"
#include "support/frames.hpp"
#include "support/pipe_pair.hpp"

namespace norvale::browser {
namespace {

namespace Framing = NativeMessagingFraming;
using LumiskNativeHost::ExitReason;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::framed;
using testing::lengthPrefix;

contracts::CompanionWebVerdict allowVerdict(std::string host, std::string message = "m") {
    return {.host = host, .trackingKey = "web:" + host, .action = "allow", .message = std::move(message)};
}

class FrameLoopTest : public ::testing::Test {
protected:
    // Runs the loop over `input` (then the end of the input) and keeps what it wrote.
    ExitReason runOver(const std::string& input) {
        std::thread feeder([&] {
            in.put(input);
            in.writeEnd.reset();
        });
        const ExitReason reason = LumiskNativeHost::run(in.readEnd.get(), out.writeEnd.get(), session, hostLogger);
        feeder.join();
        written = out.rest();
        return reason;
    }

    testing::FakeHostTransport transport;
    platform::CapturingLogSink log;
    platform::Logger hostLogger{"com.norvale.lumisk.nmh", "host", log};
    LumiskNativeHostSession session{transport, "chrome", platform::Logger("com.norvale.lumisk.nmh", "session", log),
                                    nullptr};
    testing::PipePair in;
    testing::PipePair out;
    std::string written;
};

TEST_F(FrameLoopTest, AnswersEveryFrameUntilTheInputEndsBetweenFrames) {
    transport.answerVerdicts({allowVerdict("a.com"), allowVerdict("b.com"), allowVerdict("c.com")});
    transport.answerVerdicts({allowVerdict("d.com")});
    const auto reason = runOver(framed(R"({"type":"web_visit","host":"a.com"})") +
                                framed(R"({"type":"web_activity","pools":[{"host":"d.com"}]})"));
    EXPECT_EQ(reason, ExitReason::endOfStream);
    EXPECT_EQ(LumiskNativeHost::rawValue(reason), "stdin_eof");
    EXPECT_EQ(LumiskNativeHost::exitStatus(reason), 0);

    std::vector<std::string> hosts;
    testing::PipePair replay;
    replay.put(written);
    replay.writeEnd.reset();
    for (auto frame = Framing::readFrame(replay.readEnd.get()); frame.kind == Framing::ReadResult::Kind::frame;
         frame = Framing::readFrame(replay.readEnd.get())) {
        hosts.push_back(contracts::coding::Json::parse(frame.payload).at("host"));
    }
    EXPECT_THAT(hosts, ElementsAre("a.com", "b.com", "c.com", "d.com"));
    EXPECT_THAT(log.messages("host"), IsEmpty());
}

TEST_F(FrameLoopTest, BrokenInputEndsTheLoopWithoutAnAnswer) {
    struct Case {
        std::string input;
        ExitReason reason;
        std::vector<std::string> hostLog;
    };
    const std::vector<Case> cases = {
        {lengthPrefix(0), ExitReason::invalidFrameLength, {"invalid_frame_length length=0"}},
        {lengthPrefix(1048577) + "{}", ExitReason::invalidFrameLength, {"invalid_frame_length length=1048577"}},
        {lengthPrefix(10) + R"({"t")", ExitReason::truncatedFrame, {}},
        {std::string("\x02\x00", 2), ExitReason::truncatedFrame, {}},
    };
    for (const Case& c : cases) {
        testing::PipePair caseIn;
        testing::PipePair caseOut;
        platform::CapturingLogSink caseLog;
        caseIn.put(c.input);
        caseIn.writeEnd.reset();
        const auto reason = LumiskNativeHost::run(caseIn.readEnd.get(), caseOut.writeEnd.get(), session,
                                                  platform::Logger("n", "host", caseLog));
        EXPECT_EQ(reason, c.reason) << LumiskNativeHost::rawValue(c.reason);
        EXPECT_EQ(LumiskNativeHost::exitStatus(reason), 1);
        EXPECT_EQ(caseOut.rest(), "");
        EXPECT_EQ(caseLog.messages("host"), c.hostLog);
    }
    EXPECT_THAT(transport.requests, IsEmpty());
}

TEST_F(FrameLoopTest, AReplyTooLargeToFrameIsDroppedAndTheNextOneWritten) {
    const std::string huge(Framing::maxOutboundBytes, 'x');
    transport.answerVerdicts({allowVerdict("a.com", huge), allowVerdict("b.com")});
    EXPECT_EQ(runOver(framed(R"({"type":"web_visit","host":"a.com"})")), ExitReason::endOfStream);

    const std::string expected = contracts::coding::Json{{"type", "verdict"}, {"host", "a.com"}, {"tracking_key", "web:a.com"},
                                                         {"action", "allow"}, {"message", huge}}.dump();
    EXPECT_THAT(log.messages("host"), ElementsAre("verdict_frame_too_large bytes=" + std::to_string(expected.size())));
    ASSERT_GE(written.size(), 4u);
    EXPECT_NE(written.find("\"b.com\""), std::string::npos);
    EXPECT_EQ(written.find("\"a.com\""), std::string::npos);
}

TEST_F(FrameLoopTest, AFailedWriteEndsTheLoopAndDropsTheRest) {
    platform::ignoreSignal(SIGPIPE);
    transport.answerVerdicts({allowVerdict("a.com"), allowVerdict("b.com")});
    out.readEnd.reset();
    const auto reason = runOver(framed(R"({"type":"web_visit","host":"a.com"})") +
                                framed(R"({"type":"web_visit","host":"b.com"})"));
    EXPECT_EQ(reason, ExitReason::writeFailed);
    EXPECT_EQ(LumiskNativeHost::rawValue(reason), "stdout_write_failed");
    EXPECT_EQ(LumiskNativeHost::exitStatus(reason), 1);
    // The second frame was never read.
    EXPECT_EQ(transport.requests.size(), 1u);
}

}  // namespace
}  // namespace norvale::browser
