#include "norvale/platform/process_events.hpp"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/testing/spawned_process.hpp"

namespace norvale::platform {
namespace {

using namespace std::chrono_literals;
using Kind = ProcessEvent::Kind;

// Appends one connector message carrying an event of kind `what` for thread `pid` of process `tgid`.
void appendEvent(std::vector<std::byte>& datagram, std::uint32_t what, int pid, int tgid, std::uint32_t index = CN_IDX_PROC) {
    proc_event event{};
    std::uint32_t kind = what;
    std::memcpy(&event.what, &kind, sizeof kind);
    // exec, exit and id events all begin with the thread's and the process's ids.
    event.event_data.exit.process_pid = pid;
    event.event_data.exit.process_tgid = tgid;
    cn_msg connector{};
    connector.id.idx = index;
    connector.id.val = CN_VAL_PROC;
    connector.len = sizeof event;
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof connector + sizeof event);
    header.nlmsg_type = NLMSG_DONE;
    const std::size_t at = datagram.size();
    datagram.resize(at + NLMSG_ALIGN(header.nlmsg_len));
    std::memcpy(datagram.data() + at, &header, sizeof header);
    std::memcpy(datagram.data() + at + NLMSG_HDRLEN, &connector, sizeof connector);
    std::memcpy(datagram.data() + at + NLMSG_HDRLEN + sizeof connector, &event, sizeof event);
}

TEST(ProcessEventsTest, DecodesProcessLevelEventsAndLeavesTheRestOut) {
    std::vector<std::byte> datagram;
    appendEvent(datagram, 0x00000001, 11, 11);   // fork: not reported
    appendEvent(datagram, 0x00000002, 10, 10);   // exec
    appendEvent(datagram, 0x00000002, 12, 10);   // exec by another thread: the process's id
    appendEvent(datagram, 0x80000000, 13, 10);   // a thread ends: not the process
    appendEvent(datagram, 0x00000004, 13, 10);   // a thread changes ids: not the process
    appendEvent(datagram, 0x00000004, 10, 10);   // ids
    appendEvent(datagram, 0x00000002, 20, 20, CN_IDX_PROC + 1);  // another connector
    appendEvent(datagram, 0x80000000, 10, 10);   // the process ends
    std::vector<std::byte> truncated = datagram;
    appendEvent(truncated, 0x00000002, 30, 30);
    truncated.resize(truncated.size() - 8);

    const std::vector<ProcessEvent> expected = {
        {Kind::exec, 10}, {Kind::exec, 10}, {Kind::ownerChange, 10}, {Kind::exit, 10}};
    EXPECT_EQ(decodeProcessEvents(datagram), expected);
    EXPECT_EQ(decodeProcessEvents(truncated), expected);
    EXPECT_TRUE(decodeProcessEvents({}).empty());
}

class ProcessEventSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "process events need root";
    }
};

TEST_F(ProcessEventSocketTest, RefusesWhenItsOwnChildIsNotSeen) {
    const auto socket = ProcessEventSocket::open("/nonexistent/probe");
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error().code, "self_check_failed");
}

TEST_F(ProcessEventSocketTest, ReportsTheExecAndExitOfAChild) {
    auto socket = ProcessEventSocket::open();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;

    testing::SpawnedProcess child({"/bin/sleep", "30"});
    bool sawExec = false;
    bool sawExit = false;
    const auto collect = [&] {
        const auto deadline = std::chrono::steady_clock::now() + testing::SpawnedProcess::patience;
        while (std::chrono::steady_clock::now() < deadline && !(sawExec && sawExit)) {
            for (const auto& event : (*socket)->receive(100ms, {}).events) {
                if (event.processId != child.pid()) continue;
                sawExec |= event.kind == Kind::exec;
                sawExit |= event.kind == Kind::exit;
            }
            if (sawExec && !sawExit) child.kill();
        }
    };
    collect();
    EXPECT_TRUE(sawExec);
    EXPECT_TRUE(sawExit);
}

TEST_F(ProcessEventSocketTest, AStopRequestEndsAWait) {
    auto socket = ProcessEventSocket::open();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    std::stop_source stop;
    std::jthread stopper([&] { stop.request_stop(); });
    // Events of other processes may end a wait early; the stop must end the last one, or the test hangs.
    while (!stop.stop_requested()) (void)(*socket)->receive(std::chrono::hours(1), stop.get_token());
    stopper.join();
    EXPECT_TRUE((*socket)->receive(std::chrono::hours(1), stop.get_token()).events.empty());
}

}  // namespace
}  // namespace norvale::platform
