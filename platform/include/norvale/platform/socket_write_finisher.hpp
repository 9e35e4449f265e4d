#pragma once
// Finishes answers to peers that read slowly, so that the thread which made an answer can go back to
// its work at once. The part of an answer that the socket takes at once is sent on the caller's
// thread; one thread of the finisher waits on every remainder. Each write, and the socket with it,
// ends at its own deadline however slowly the peer reads.

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvale/platform/unique_fd.hpp"
#include "norvale/platform/unix_socket.hpp"

namespace norvale::platform {

class SocketWriteFinisher {
public:
    SocketWriteFinisher();
    // Waits until every write handed over has ended, each at the latest by its deadline.
    ~SocketWriteFinisher();

    SocketWriteFinisher(const SocketWriteFinisher&) = delete;
    SocketWriteFinisher& operator=(const SocketWriteFinisher&) = delete;

    // Writes all of `bytes` to the non-blocking `socket` unless `deadline` comes first or the peer
    // goes, then shuts the socket down both ways and closes it. Never raises SIGPIPE; failures are
    // not reported.
    void writeAndClose(UniqueFd socket, std::string bytes, SocketDeadline deadline);

    // How many writes are waiting for their peer.
    std::size_t pendingCount() const;

private:
    struct Pending {
        UniqueFd socket;
        std::string bytes;
        std::size_t sent = 0;
        SocketDeadline deadline;
    };

    void run(std::stop_token stop);
    void wake() const;

    UniqueFd wakeFd_;
    mutable std::mutex mutex_;
    std::vector<Pending> handedOver_;  // guarded by mutex_: taken by the thread on its next turn
    std::size_t pending_ = 0;          // guarded by mutex_: handed over and not yet ended
    std::jthread thread_;              // last: starts after everything it uses
};

}  // namespace norvale::platform
