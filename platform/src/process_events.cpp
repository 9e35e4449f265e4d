#include "norvale/platform/process_events.hpp"

#include <arpa/inet.h>
#include <linux/cn_proc.h>
#include <linux/filter.h>
#include <linux/connector.h>
#include <linux/netlink.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>
#include <cerrno>
#include <cstring>
#include <algorithm>
#include <cstddef>

namespace norvale::platform {

namespace {

// Event kinds of the connector (fixed by the kernel's interface; the headers of some releases
// declare them inside the event record, others outside it).
constexpr std::uint32_t forkEvent = 0x00000001;
constexpr std::uint32_t execEvent = 0x00000002;
constexpr std::uint32_t uidEvent = 0x00000004;
constexpr std::uint32_t exitEvent = 0x80000000;

// A full buffer loses events; a large one makes that rare on a busy machine.
constexpr int receiveBufferBytes = 8 * 1024 * 1024;

ProcessEventSocketError failure(std::string code, std::string what, int error) {
    return {std::move(code), std::move(what) + ": " + std::strerror(error)};
}

bool subscribe(int socket) {
    constexpr std::size_t payload = sizeof(cn_msg) + sizeof(std::uint32_t);
    alignas(nlmsghdr) std::array<std::byte, NLMSG_SPACE(payload)> message{};
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(payload);
    header.nlmsg_type = NLMSG_DONE;
    header.nlmsg_pid = 0;
    cn_msg connector{};
    connector.id.idx = CN_IDX_PROC;
    connector.id.val = CN_VAL_PROC;
    connector.len = sizeof(std::uint32_t);
    const std::uint32_t operation = PROC_CN_MCAST_LISTEN;
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, &connector, sizeof connector);
    std::memcpy(message.data() + NLMSG_HDRLEN + sizeof connector, &operation, sizeof operation);
    return ::send(socket, message.data(), header.nlmsg_len, 0) == static_cast<ssize_t>(header.nlmsg_len);
}

// Room for the datagrams one read takes: a connector message is under 128 bytes.
constexpr std::size_t datagramsPerRead = 64;
constexpr std::size_t datagramBytes = 512;

// Reads every datagram waiting on `socket` without blocking into `batch`, as many as there are in
// one call; false when the socket failed.
bool drain(int socket, ProcessEventBatch& batch) {
    alignas(nlmsghdr) std::array<std::array<std::byte, datagramBytes>, datagramsPerRead> buffers;
    std::array<iovec, datagramsPerRead> pieces{};
    std::array<mmsghdr, datagramsPerRead> messages{};
    for (std::size_t i = 0; i < datagramsPerRead; ++i) {
        pieces[i] = {buffers[i].data(), datagramBytes};
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    for (;;) {
        const int got = ::recvmmsg(socket, messages.data(), datagramsPerRead, MSG_DONTWAIT, nullptr);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) {
                batch.overrun = true;
                continue;
            }
            return false;
        }
        for (int i = 0; i < got; ++i) {
            const auto bytes = std::min<std::size_t>(messages[i].msg_len, datagramBytes);
            auto events = decodeProcessEvents(std::span(buffers[i].data(), bytes));
            batch.events.insert(batch.events.end(), events.begin(), events.end());
        }
        // Fewer than asked for: that was all there was, and asking again would only find nothing.
        if (static_cast<std::size_t>(got) < datagramsPerRead) return true;
    }
}

// Where the fields the filter reads lie in a connector message: the netlink header, then the
// connector header, then the event (its kind, cpu and time stamp, then the thread's and the
// process's ids for exec, exit and id events alike; the parent's and then the child's for a fork).
constexpr std::uint32_t eventAt = NLMSG_HDRLEN + sizeof(cn_msg);
constexpr std::uint32_t kindAt = eventAt + offsetof(proc_event, what);
constexpr std::uint32_t threadIdAt = eventAt + offsetof(proc_event, event_data.exit.process_pid);
constexpr std::uint32_t processIdAt = eventAt + offsetof(proc_event, event_data.exit.process_tgid);
constexpr std::uint32_t childThreadIdAt = eventAt + offsetof(proc_event, event_data.fork.child_pid);
constexpr std::uint32_t childProcessIdAt = eventAt + offsetof(proc_event, event_data.fork.child_tgid);
static_assert(offsetof(proc_event, event_data.exec.process_tgid) == offsetof(proc_event, event_data.exit.process_tgid));
static_assert(offsetof(proc_event, event_data.id.process_pid) == offsetof(proc_event, event_data.exit.process_pid));
static_assert(offsetof(proc_event, event_data.id.process_tgid) == offsetof(proc_event, event_data.exit.process_tgid));

}  // namespace

bool filterProcessEvents(int socket, bool withForks) {
    // Word loads of a socket filter read in network byte order, so the kinds are compared in it
    // too; two ids are compared with each other, which needs no conversion. The jumps count the
    // instructions they pass over: the leader check begins at 5, the fork check at 9, the drop at
    // 13 and the keep at 14.
    const std::uint32_t exec = htonl(execEvent);
    const std::uint32_t exit = htonl(exitEvent);
    const std::uint32_t uid = htonl(uidEvent);
    const std::uint32_t fork = htonl(forkEvent);
    const std::uint8_t forkJump = withForks ? 4 : 8;
    std::array<sock_filter, 15> program{{
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kindAt),              // 0: the kind
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, exec, 12, 0),         // 1: exec: keep
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, exit, 2, 0),          // 2: exit: the leader's only
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uid, 1, 0),           // 3: ids: the leader's only
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fork, forkJump, 8),   // 4: fork: a process's, when wanted; else drop
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, threadIdAt),          // 5
        BPF_STMT(BPF_MISC | BPF_TAX, 0),                         // 6
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, processIdAt),         // 7
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 5, 4),             // 8: the thread is the leader: keep
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, childThreadIdAt),     // 9
        BPF_STMT(BPF_MISC | BPF_TAX, 0),                         // 10
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, childProcessIdAt),    // 11
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_X, 0, 1, 0),             // 12: the child is a process: keep
        BPF_STMT(BPF_RET | BPF_K, 0),                            // 13: drop
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffU),                  // 14: keep the whole message
    }};
    const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    return ::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

namespace {

pid_t spawnProbe(const std::filesystem::path& program) {
    std::string path = program.string();
    char* arguments[] = {path.data(), nullptr};
    char* environment[] = {nullptr};
    pid_t child = -1;
    if (::posix_spawn(&child, path.c_str(), nullptr, nullptr, arguments, environment) != 0) return -1;
    return child;
}

}  // namespace

std::vector<ProcessEvent> decodeProcessEvents(std::span<const std::byte> datagram) {
    std::vector<ProcessEvent> events;
    std::size_t at = 0;
    while (datagram.size() - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, datagram.data() + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > datagram.size() - at) break;
        const std::span<const std::byte> body = datagram.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        at += NLMSG_ALIGN(header.nlmsg_len);

        if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_NOOP) continue;
        cn_msg connector;
        if (body.size() < sizeof connector) continue;
        std::memcpy(&connector, body.data(), sizeof connector);
        if (connector.id.idx != CN_IDX_PROC || connector.id.val != CN_VAL_PROC) continue;
        proc_event event;
        const std::size_t dataBytes = std::min<std::size_t>(connector.len, body.size() - sizeof connector);
        if (dataBytes < offsetof(proc_event, event_data)) continue;
        std::memset(&event, 0, sizeof event);
        std::memcpy(&event, body.data() + sizeof connector, std::min(dataBytes, sizeof event));

        const std::uint64_t at = event.timestamp_ns;
        switch (static_cast<std::uint32_t>(event.what)) {
        case execEvent:
            // An exec by any thread makes it the leader, so the process's id is the one to report.
            events.push_back({ProcessEvent::Kind::exec, event.event_data.exec.process_tgid, 0, at});
            break;
        case exitEvent:
            if (event.event_data.exit.process_pid == event.event_data.exit.process_tgid) {
                events.push_back({ProcessEvent::Kind::exit, event.event_data.exit.process_tgid,
                                  event.event_data.exit.parent_tgid, at});
            }
            break;
        case uidEvent:
            if (event.event_data.id.process_pid == event.event_data.id.process_tgid) {
                events.push_back({ProcessEvent::Kind::ownerChange, event.event_data.id.process_tgid, 0, at,
                                  event.event_data.id.e.euid});
            }
            break;
        case forkEvent:
            if (event.event_data.fork.child_pid == event.event_data.fork.child_tgid) {
                events.push_back({ProcessEvent::Kind::fork, event.event_data.fork.child_tgid,
                                  event.event_data.fork.parent_tgid, at});
            }
            break;
        default:
            break;
        }
    }
    return events;
}

std::expected<std::unique_ptr<ProcessEventSocket>, ProcessEventSocketError> ProcessEventSocket::open(
    const std::filesystem::path& probeProgram, std::chrono::milliseconds checkWithin) {
    if (::geteuid() != 0) return std::unexpected(ProcessEventSocketError{"not_root", "process events need root"});
    UniqueFd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_CONNECTOR));
    if (!socket) return std::unexpected(failure("socket_failed", "cannot open the connector socket", errno));
    // Most of a machine's process events are forks and threads; dropped in the kernel, they cost
    // no wake-up. Without the filter the decoder still leaves threads out and forks cost one
    // look each, so a refusal is no failure.
    (void)filterProcessEvents(socket.get());
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return std::unexpected(failure("socket_failed", "cannot create an event counter", errno));
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) != 0) {
        (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = CN_IDX_PROC;
    address.nl_pid = 0;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return std::unexpected(failure("socket_failed", "cannot join the process events", errno));
    }
    if (!subscribe(socket.get())) return std::unexpected(failure("subscribe_failed", "cannot ask for process events", errno));

    const pid_t child = spawnProbe(probeProgram);
    if (child <= 0) {
        return std::unexpected(ProcessEventSocketError{"self_check_failed", "cannot start " + probeProgram.string()});
    }
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + checkWithin;
    while (!seen) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd ready{socket.get(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        ProcessEventBatch batch;
        if (!drain(socket.get(), batch)) break;
        for (const auto& event : batch.events) {
            if (event.kind == ProcessEvent::Kind::exec && event.processId == child) seen = true;
        }
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!seen) {
        return std::unexpected(ProcessEventSocketError{
            "self_check_failed", "the start of " + probeProgram.string() + " was not reported within " +
                                     std::to_string(checkWithin.count()) + " ms (another namespace?)"});
    }
    return std::unique_ptr<ProcessEventSocket>(new ProcessEventSocket(std::move(socket), std::move(wake)));
}

void ProcessEventSocket::passForks(bool pass) {
    // The filter is swapped whole and at once: every message queued after this call is judged by
    // the new one.
    (void)filterProcessEvents(socket_.get(), pass);
}

void ProcessEventSocket::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

ProcessEventBatch ProcessEventSocket::receive(std::chrono::milliseconds timeout, std::stop_token stop) {
    ProcessEventBatch batch;
    const auto readSocket = [&] {
        if (!failed_ && !drain(socket_.get(), batch)) {
            failed_ = true;
            batch.failed = true;
        }
    };
    // No time to wait: what is there is read at once, without asking whether there is any.
    if (timeout.count() <= 0) {
        if (!stop.stop_requested()) readSocket();
        return batch;
    }
    const int wake = wake_.get();
    std::stop_callback wakeOnStop(stop, [wake] {
        const std::uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    });
    if (stop.stop_requested()) return batch;
    std::vector<pollfd> ready{{wake, POLLIN, 0}, {failed_ ? -1 : socket_.get(), POLLIN, 0}};
    for (const WatchedDescriptor& also : also_) ready.push_back({also.fd, also.events, 0});
    const int waitMs = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 24 * 3600 * 1000));
    if (::poll(ready.data(), ready.size(), waitMs) <= 0) return batch;  // the time passed (or a signal)
    if ((ready[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
    }
    for (std::size_t i = 2; i < ready.size(); ++i) {
        if (ready[i].revents != 0) batch.alsoReady.push_back({ready[i].fd, ready[i].events, ready[i].revents});
    }
    // Only a socket that has something (or an error: lost events) is read.
    if (ready[1].revents != 0) readSocket();
    return batch;
}

}  // namespace norvale::platform
