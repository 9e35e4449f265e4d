#include "norvale/platform/process_events.hpp"

#include <linux/cn_proc.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "norvale/platform/testing/spawned_process.hpp"

namespace norvale::platform {
namespace {

using namespace std::chrono_literals;
using Kind = ProcessEvent::Kind;

constexpr std::uint32_t kForkEvent = 0x00000001;

// Appends one connector message carrying an event of kind `what` for thread `pid` of process
// `tgid` (for a fork: the new thread `pid` of the new process `tgid`, forked by process `parent`),
// sent at `sentAt` nanoseconds. An exit names `parent` as the parent; an id event gives the
// effective uid `parent`.
void appendEvent(std::vector<std::byte>& datagram, std::uint32_t what, int pid, int tgid,
                 std::uint32_t index = CN_IDX_PROC, int parent = 0, std::uint64_t sentAt = 0) {
    proc_event event{};
    std::uint32_t kind = what;
    std::memcpy(&event.what, &kind, sizeof kind);
    event.timestamp_ns = sentAt;
    if (what == kForkEvent) {
        event.event_data.fork.parent_pid = parent;
        event.event_data.fork.parent_tgid = parent;
        event.event_data.fork.child_pid = pid;
        event.event_data.fork.child_tgid = tgid;
    } else {
        // exec, exit and id events all begin with the thread's and the process's ids.
        event.event_data.exit.process_pid = pid;
        event.event_data.exit.process_tgid = tgid;
    }
    if (what == 0x80000000) {
        event.event_data.exit.parent_pid = parent;
        event.event_data.exit.parent_tgid = parent;
    }
    if (what == 0x00000004) {
        event.event_data.id.r.ruid = 0;
        event.event_data.id.e.euid = static_cast<std::uint32_t>(parent);
    }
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
    appendEvent(datagram, kForkEvent, 11, 11, CN_IDX_PROC, 9, 500);  // a process forked by 9
    appendEvent(datagram, kForkEvent, 14, 11, CN_IDX_PROC, 11);      // a new thread: not reported
    appendEvent(datagram, 0x00000002, 10, 10, CN_IDX_PROC, 0, 700);  // exec
    appendEvent(datagram, 0x00000002, 12, 10);   // exec by another thread: the process's id
    appendEvent(datagram, 0x80000000, 13, 10);   // a thread ends: not the process
    appendEvent(datagram, 0x00000004, 13, 10);   // a thread changes ids: not the process
    appendEvent(datagram, 0x00000004, 10, 10, CN_IDX_PROC, 1005);  // ids: now 1005's
    appendEvent(datagram, 0x00000002, 20, 20, CN_IDX_PROC + 1);  // another connector
    appendEvent(datagram, 0x80000000, 10, 10, CN_IDX_PROC, 9, 900);  // the process ends, a child of 9
    std::vector<std::byte> truncated = datagram;
    appendEvent(truncated, 0x00000002, 30, 30);
    truncated.resize(truncated.size() - 8);

    const std::vector<ProcessEvent> expected = {{Kind::fork, 11, 9, 500},     {Kind::exec, 10, 0, 700},
                                                {Kind::exec, 10},             {Kind::ownerChange, 10, 0, 0, 1005},
                                                {Kind::exit, 10, 9, 900}};
    EXPECT_EQ(decodeProcessEvents(datagram), expected);
    EXPECT_EQ(decodeProcessEvents(truncated), expected);
    EXPECT_TRUE(decodeProcessEvents({}).empty());

    // An older kernel's exit ends before the parent: none is named.
    std::vector<std::byte> olderExit;
    appendEvent(olderExit, 0x80000000, 10, 10, CN_IDX_PROC, 9);
    cn_msg connector;
    std::memcpy(&connector, olderExit.data() + NLMSG_HDRLEN, sizeof connector);
    connector.len = offsetof(proc_event, event_data.exit.parent_pid);
    std::memcpy(olderExit.data() + NLMSG_HDRLEN, &connector, sizeof connector);
    EXPECT_EQ(decodeProcessEvents(olderExit), (std::vector<ProcessEvent>{{Kind::exit, 10}}));
}

// The kernel filter runs on any socket: on one end of a datagram pair it must let through exactly
// the messages the decoder keeps, each sent alone as the connector sends them, and forks only
// while they are wanted.
TEST(ProcessEventsTest, TheKernelFilterPassesOnlyWhatTheDecoderKeeps) {
    struct Case {
        const char* name;
        std::uint32_t what;
        int pid;
        int tgid;
        bool passes;
        bool passesWithForks;
    };
    const Case cases[] = {
        {"exec", 0x00000002, 10, 10, true, true},
        {"exec by another thread", 0x00000002, 12, 10, true, true},
        {"exit of the process", 0x80000000, 10, 10, true, true},
        {"exit of a thread", 0x80000000, 13, 10, false, false},
        {"ids of the process", 0x00000004, 10, 10, true, true},
        {"ids of a thread", 0x00000004, 13, 10, false, false},
        {"fork", kForkEvent, 11, 11, false, true},
        {"new thread", kForkEvent, 14, 10, false, false},
        {"gid change", 0x00000040, 10, 10, false, false},
        {"session", 0x00000080, 10, 10, false, false},
        {"name change", 0x00000200, 10, 10, false, false},
        {"listen acknowledgement", 0x00000000, 0, 0, false, false},
    };
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair), 0);
    const UniqueFd sender(pair[0]);
    const UniqueFd receiver(pair[1]);
    for (const bool withForks : {false, true, false}) {
        ASSERT_TRUE(filterProcessEvents(receiver.get(), withForks));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withForks ? ", forks wanted" : ""));
            std::vector<std::byte> datagram;
            appendEvent(datagram, c.what, c.pid, c.tgid);
            ASSERT_EQ(::send(sender.get(), datagram.data(), datagram.size(), 0),
                      static_cast<ssize_t>(datagram.size()));
            std::vector<std::byte> got(datagram.size() + 64);
            const ssize_t length = ::recv(receiver.get(), got.data(), got.size(), MSG_DONTWAIT);
            if (!(withForks ? c.passesWithForks : c.passes)) {
                EXPECT_LT(length, 0);
                continue;
            }
            ASSERT_EQ(length, static_cast<ssize_t>(datagram.size())) << "the whole message comes through";
            got.resize(static_cast<std::size_t>(length));
            EXPECT_EQ(got, datagram);
            EXPECT_EQ(decodeProcessEvents(got).size(), 1U);
        }
    }
    // A message too short to hold the ids is dropped, not read past its end.
    std::vector<std::byte> shortExit;
    appendEvent(shortExit, 0x80000000, 10, 10);
    shortExit.resize(NLMSG_HDRLEN + sizeof(cn_msg) + 8);
    ASSERT_EQ(::send(sender.get(), shortExit.data(), shortExit.size(), 0), static_cast<ssize_t>(shortExit.size()));
    std::array<std::byte, 256> rest{};
    EXPECT_LT(::recv(receiver.get(), rest.data(), rest.size(), MSG_DONTWAIT), 0);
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

// A child that changes its uid and ends: once it has been reaped both events wait on the socket,
// and a read that does not wait takes them, the uid change with the uid it took.
TEST_F(ProcessEventSocketTest, AReadWithoutWaitingTakesTheEventsQueuedAlready) {
    auto socket = ProcessEventSocket::open();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    constexpr uid_t other = 59124;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(::setresuid(other + 1, other, other + 1) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<ProcessEvent> seen;
    for (const auto& event : (*socket)->receive(0ms, {}).events) {
        if (event.processId == child) seen.push_back(event);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, Kind::ownerChange);
    EXPECT_EQ(seen[0].effectiveUserId, other);
    EXPECT_EQ(seen[1].kind, Kind::exit);
}

TEST_F(ProcessEventSocketTest, ReportsForksWithTheirParentOnlyWhileTheyArePassed) {
    auto socket = ProcessEventSocket::open();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    EXPECT_TRUE((*socket)->canPassForks());

    // Forks a child that ends at once; which events of it came, up to and including its end.
    const auto forkAndCollect = [&] {
        std::vector<ProcessEvent> seen;
        const pid_t child = ::fork();
        if (child == 0) ::_exit(0);
        const auto deadline = std::chrono::steady_clock::now() + testing::SpawnedProcess::patience;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            for (const auto& event : (*socket)->receive(100ms, {}).events) {
                if (event.processId != child) continue;
                seen.push_back(event);
                ended |= event.kind == Kind::exit;
            }
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return std::pair(child, seen);
    };

    (*socket)->passForks(true);
    const auto [forked, withForks] = forkAndCollect();
    ASSERT_EQ(withForks.size(), 2U);
    EXPECT_EQ(withForks[0].kind, Kind::fork);
    EXPECT_EQ(withForks[0].parentProcessId, ::getpid());
    EXPECT_GT(withForks[0].timestampNs, 0U);
    EXPECT_EQ(withForks[1].kind, Kind::exit);
    EXPECT_EQ(withForks[1].parentProcessId, ::getpid());
    EXPECT_LE(withForks[0].timestampNs, withForks[1].timestampNs);

    (*socket)->passForks(false);
    const auto [unfollowed, withoutForks] = forkAndCollect();
    ASSERT_EQ(withoutForks.size(), 1U);
    EXPECT_EQ(withoutForks[0].kind, Kind::exit);
    EXPECT_EQ(withoutForks[0].parentProcessId, ::getpid()) << "an exit names its parent";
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
