#pragma once
// Program starts and process exits as the kernel reports them, the moment they happen: the kernel's
// process-event connector (a netlink socket). Only root may listen, and a listener in another pid
// or user namespace than the kernel's first is ignored without an error, so opening the socket
// proves that it works by watching a short child of its own start.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "norvale/platform/unique_fd.hpp"

namespace norvale::platform {

// One event of a process (a thread group), named by its leader's id.
struct ProcessEvent {
    enum class Kind {
        exec,         // the process started a new program
        exit,         // the process ended (its leader exited)
        ownerChange,  // the process changed its user ids
        fork,         // the process was forked (a new process, not a thread) by `parentProcessId`
    };
    Kind kind = Kind::exec;
    std::int32_t processId = 0;
    // Forks: the process that forked it. Exits: its parent as it ended (the one that forked it, or
    // the process that took it over when that one had gone); 0 when the kernel did not say.
    std::int32_t parentProcessId = 0;
    // When the kernel sent it, in nanoseconds of CLOCK_MONOTONIC; 0 when unknown. An exec is sent
    // once the new program is in place, so whatever was read of the process after this time shows it.
    std::uint64_t timestampNs = 0;
    std::uint32_t effectiveUserId = 0;  // owner changes only: the user id the process has now

    bool operator==(const ProcessEvent&) const = default;
};

// A descriptor a wait for events watches besides the events (ProcessEventSource::alsoWaitFor), and
// what it showed.
struct WatchedDescriptor {
    int fd = -1;
    short events = 0;   // what to wait for, as poll(2) takes it
    short revents = 0;  // what it showed

    bool operator==(const WatchedDescriptor&) const = default;
};

struct ProcessEventBatch {
    std::vector<ProcessEvent> events;  // in the order the kernel sent them
    bool overrun = false;              // the kernel dropped events since the last batch (a full buffer)
    bool failed = false;               // the socket failed; no more events come, later waits just wait
    std::vector<WatchedDescriptor> alsoReady{};  // the descriptors of alsoWaitFor() that were ready

    bool operator==(const ProcessEventBatch&) const = default;
};

// A source of process events, so the watcher that uses it can be tested with a fake.
class ProcessEventSource {
public:
    virtual ~ProcessEventSource() = default;
    // Waits up to `timeout` for events (less when `stop` is requested) and returns every event
    // waiting by then; an empty batch when the time passed without any. A zero `timeout` takes
    // what is waiting now.
    virtual ProcessEventBatch receive(std::chrono::milliseconds timeout, std::stop_token stop) = 0;

    // Whether passForks() works: forks can be reported at all.
    virtual bool canPassForks() const { return false; }
    // From now on reports forks (of processes, not threads) too, or no longer. Forks are most of a
    // machine's process events, so they are passed only while someone follows them. Callable from
    // any thread, also while another waits in receive(); a source that cannot does nothing.
    virtual void passForks(bool) {}
    // Ends a wait in receive() now, with what has come by then. Callable from any thread.
    virtual void wake() {}
    // Descriptors receive() waits on besides the events (another source of its caller's): a wait
    // also ends when one of them is ready, and the batch says which. Replaces those given before;
    // called before the first receive(). A source that cannot does nothing.
    virtual void alsoWaitFor(std::vector<WatchedDescriptor> descriptors) { (void)descriptors; }
};

struct ProcessEventSocketError {
    std::string code;  // "not_root", "socket_failed", "subscribe_failed", "self_check_failed"
    std::string message;
};

class ProcessEventSocket final : public ProcessEventSource {
public:
    // Listens to the connector and checks that the exec of `probeProgram`, started as a child with
    // no arguments and an empty environment, is seen within `checkWithin`; fails otherwise.
    static std::expected<std::unique_ptr<ProcessEventSocket>, ProcessEventSocketError> open(
        const std::filesystem::path& probeProgram = "/bin/true",
        std::chrono::milliseconds checkWithin = std::chrono::seconds(1));

    ProcessEventBatch receive(std::chrono::milliseconds timeout, std::stop_token stop) override;
    bool canPassForks() const override { return true; }
    void passForks(bool pass) override;
    void wake() override;
    void alsoWaitFor(std::vector<WatchedDescriptor> descriptors) override { also_ = std::move(descriptors); }

private:
    ProcessEventSocket(UniqueFd socket, UniqueFd wake) : socket_(std::move(socket)), wake_(std::move(wake)) {}

    UniqueFd socket_;
    UniqueFd wake_;  // an event counter that a stop request bumps to end a wait
    bool failed_ = false;
    std::vector<WatchedDescriptor> also_;
};

// Asks the kernel to drop, before they reach `socket`, the connector messages that
// decodeProcessEvents would leave out anyway: name changes and every other kind, exits and id
// changes of threads other than the leader, new threads, and forks unless `withForks`. Each message
// must come alone in its datagram, as the connector sends them. Replaces the socket's filter.
// False when the kernel refused the filter (the decoder still sorts).
bool filterProcessEvents(int socket, bool withForks = false);

// The process events in one datagram of the connector; other messages and thread-level events
// (a thread other than the leader ending or changing ids, a new thread) are left out.
std::vector<ProcessEvent> decodeProcessEvents(std::span<const std::byte> datagram);

}  // namespace norvale::platform
