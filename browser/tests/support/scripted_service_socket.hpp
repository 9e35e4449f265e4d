#pragma once
// Test support: the daemon's web-filter service socket played by a thread of the test. Each
// connection's request is read until the client ends its input; the script then says what the
// service does: answer with some bytes and close, close without a byte, or say nothing and hold
// the connection open until the server goes. A refusing service answers before it reads anything.
// Connections are served at once, each on a thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "norvale/platform/unix_socket.hpp"
#include "norvale/platform/unix_socket_listener.hpp"

namespace norvale::browser::testing {

class ScriptedServiceSocket {
public:
    struct Action {
        enum class Kind { answer, close, hold } kind = Kind::answer;
        std::string bytes{};  // answer only
    };
    static Action answer(std::string bytes) { return {Action::Kind::answer, std::move(bytes)}; }
    static Action closeUnanswered() { return {Action::Kind::close, {}}; }
    static Action holdSilent() { return {Action::Kind::hold, {}}; }

    using Script = std::function<Action(const std::string& request)>;

    // A service that answers every connection with `bytes` at once and closes it without reading its
    // request, as the daemon's service does with a call it is too busy to take.
    static std::unique_ptr<ScriptedServiceSocket> refusing(std::string socketPath, std::string bytes) {
        auto service = std::make_unique<ScriptedServiceSocket>(std::move(socketPath), Script{}, std::move(bytes));
        return service;
    }

    ScriptedServiceSocket(std::string socketPath, Script script, std::optional<std::string> refusal = std::nullopt)
        : script_(std::move(script)), refusal_(std::move(refusal)) {
        auto listener = platform::UnixListener::listen(socketPath, 64);
        if (!listener) throw std::runtime_error("cannot listen at " + socketPath + ": " + listener.error().message);
        listener_.emplace(std::move(*listener));
        acceptor_ = std::thread([this] { acceptAll(); });
    }
    ~ScriptedServiceSocket() {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        released_.notify_all();
        listener_->shutdown();
        acceptor_.join();
        for (auto& thread : connections_) thread.join();
        listener_->removeSocketFile();
    }
    ScriptedServiceSocket(const ScriptedServiceSocket&) = delete;
    ScriptedServiceSocket& operator=(const ScriptedServiceSocket&) = delete;

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void acceptAll() {
        for (;;) {
            auto connection = listener_->accept();
            if (!connection) {
                if (connection.error() == EINTR || connection.error() == ECONNABORTED) continue;
                return;  // shut down
            }
            connections_.emplace_back([this, socket = std::move(*connection)]() mutable { serve(std::move(socket)); });
        }
    }

    void serve(platform::UniqueFd connection) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (refusal_) {
            (void)platform::sendAll(connection, *refusal_, deadline);
            return;  // closed unread
        }
        std::string request;
        char buffer[65536];
        for (;;) {
            const auto got = platform::receiveSome(connection, buffer, deadline);
            if (!got || *got == 0) break;
            request.append(buffer, *got);
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const Action action = script_(request);
        if (action.kind == Action::Kind::answer) {
            (void)platform::sendAll(connection, action.bytes, deadline);
        } else if (action.kind == Action::Kind::hold) {
            std::unique_lock lock(mutex_);
            released_.wait(lock, [this] { return closing_; });
        }
        platform::shutdownAndClose(std::move(connection));
    }

    Script script_;
    const std::optional<std::string> refusal_;  // answered before the request is read, when set
    std::optional<platform::UnixListener> listener_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool closing_ = false;
    std::vector<std::string> requests_;
    std::list<std::thread> connections_;  // only the acceptor adds, only the destructor joins
    std::thread acceptor_;
};

}  // namespace norvale::browser::testing
