#include "norvale/platform/socket_write_finisher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "nonblocking_send.hpp"
#include "norvale/platform/unix_socket_listener.hpp"

namespace norvale::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Sends what the socket takes now; true when the write has ended (all sent, or the peer is gone).
bool sendMore(const UniqueFd& socket, const std::string& bytes, std::size_t& sent) {
    const NonblockingSend round = sendWhatFits(socket, std::string_view(bytes).substr(sent));
    sent += round.sent;
    return sent == bytes.size() || round.refused;
}

}  // namespace

SocketWriteFinisher::SocketWriteFinisher()
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this](std::stop_token stop) { run(stop); }) {}

SocketWriteFinisher::~SocketWriteFinisher() {
    thread_.request_stop();
    wake();
}

void SocketWriteFinisher::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(wakeFd_.get(), &one, sizeof one);
}

void SocketWriteFinisher::writeAndClose(UniqueFd socket, std::string bytes, SocketDeadline deadline) {
    std::size_t sent = 0;
    if (sendMore(socket, bytes, sent) || Clock::now() >= deadline) {
        shutdownAndClose(std::move(socket));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        handedOver_.push_back(Pending{std::move(socket), std::move(bytes), sent, deadline});
        ++pending_;
    }
    wake();
}

std::size_t SocketWriteFinisher::pendingCount() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

void SocketWriteFinisher::run(std::stop_token stop) {
    std::vector<Pending> writes;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            for (auto& pending : handedOver_) writes.push_back(std::move(pending));
            handedOver_.clear();
        }
        if (writes.empty() && stop.stop_requested()) return;

        polled.assign(1, pollfd{wakeFd_.get(), POLLIN, 0});
        auto nearest = SocketDeadline::max();
        for (const auto& write : writes) {
            polled.push_back(pollfd{write.socket.get(), POLLOUT, 0});
            nearest = std::min(nearest, write.deadline);
        }
        timespec timeout{};
        timespec* bound = nullptr;
        if (!writes.empty()) {
            const auto left = std::max(nearest - Clock::now(), Clock::duration::zero());
            const auto nanos = std::chrono::ceil<std::chrono::nanoseconds>(left).count();
            timeout = {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
            bound = &timeout;
        }
        ::ppoll(polled.data(), polled.size(), bound, nullptr);
        std::uint64_t drained = 0;
        [[maybe_unused]] const auto ignored = ::read(wakeFd_.get(), &drained, sizeof drained);

        const auto now = Clock::now();
        std::size_t ended = 0;
        for (std::size_t i = 0; i < writes.size();) {
            auto& write = writes[i];
            const bool ready = polled[i + 1].revents != 0;
            const bool done = (ready && sendMore(write.socket, write.bytes, write.sent)) || now >= write.deadline;
            if (done) {
                shutdownAndClose(std::move(write.socket));
                writes.erase(writes.begin() + static_cast<std::ptrdiff_t>(i));
                polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                ++ended;
            } else {
                ++i;
            }
        }
        if (ended > 0) {
            std::lock_guard lock(mutex_);
            pending_ -= ended;
        }
    }
}

}  // namespace norvale::platform
