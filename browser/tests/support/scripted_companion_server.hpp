#pragma once
// Test support: a companion socket server in a thread of the test. Each connection carries one
// request line; the server records the request and answers it with whatever the script gives for
// it, as one line. Stops and removes its socket file when the owner goes.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/contracts/companion_request.hpp"
#include "norvale/contracts/companion_response.hpp"
#include "norvale/platform/testing/spawned_process.hpp"
#include "norvale/platform/unix_socket.hpp"
#include "norvale/platform/unix_socket_listener.hpp"

namespace norvale::browser::testing {

class ScriptedCompanionServer {
public:
    using Script = std::function<contracts::CompanionPipeResponse(const contracts::CompanionPipeRequest&)>;

    ScriptedCompanionServer(std::string socketPath, Script script) : script_(std::move(script)) {
        auto listener = platform::UnixListener::listen(socketPath, 64);
        if (!listener) throw std::runtime_error("cannot listen at " + socketPath + ": " + listener.error().message);
        listener_.emplace(std::move(*listener));
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedCompanionServer() {
        listener_->shutdown();
        thread_.join();
        listener_->removeSocketFile();
    }
    ScriptedCompanionServer(const ScriptedCompanionServer&) = delete;
    ScriptedCompanionServer& operator=(const ScriptedCompanionServer&) = delete;

    // The requests received so far, in order.
    std::vector<contracts::CompanionPipeRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Waits (bounded) until at least `count` requests arrived.
    bool awaitRequests(std::size_t count,
                       std::chrono::seconds patience = platform::testing::SpawnedProcess::patience) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (requests().size() >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return requests().size() >= count;
    }

private:
    void serve() {
        for (;;) {
            auto connection = listener_->accept();
            if (!connection) {
                if (connection.error() == EINTR || connection.error() == ECONNABORTED) continue;
                return;  // shut down
            }
            answer(*connection);
        }
    }

    void answer(const platform::UniqueFd& connection) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string line;
        char buffer[65536];
        while (line.find('\n') == std::string::npos) {
            const auto got = platform::receiveSome(connection, buffer, deadline);
            if (!got || *got == 0) break;
            line.append(buffer, *got);
        }
        line = line.substr(0, line.find('\n'));
        auto request = contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeRequest>(line);
        if (!request) return;
        const auto response = script_(*request);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(*request);
        }
        const auto text = contracts::CompanionCoding::makeEncoder().encode(response);
        if (text) (void)platform::sendAll(connection, *text + "\n", deadline);
    }

    Script script_;
    std::optional<platform::UnixListener> listener_;
    mutable std::mutex mutex_;
    std::vector<contracts::CompanionPipeRequest> requests_;
    std::thread thread_;
};

}  // namespace norvale::browser::testing
