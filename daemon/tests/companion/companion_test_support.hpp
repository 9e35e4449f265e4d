#pragma once
// Test support for the companion server: a request handler that records its calls and can be held,
// a process table the test writes, raw clients, and the diagnostic log's lines.

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "companion/companion_request_handler.hpp"
#include "norvale/contracts/coding/document.hpp"
#include "norvale/contracts/companion_coding.hpp"
#include "norvale/platform/process_identity.hpp"
#include "norvale/platform/testing/temporary_folder.hpp"
#include "norvale/platform/unix_socket.hpp"

namespace norvale::daemon::testing {

using Json = contracts::coding::Json;
using Clock = std::chrono::steady_clock;

// Answers every request with its command and tracking key in the control result's message. A
// request whose tracking key is "hold" waits until the test releases the held requests.
class FakeRequestHandler final : public CompanionRequestHandler {
public:
    struct Call {
        contracts::CompanionPipeRequest request;
        std::optional<CompanionCaller> caller;
    };

    contracts::CompanionPipeResponse handle(const contracts::CompanionPipeRequest& request,
                                            const std::optional<CompanionCaller>& caller) override {
        std::unique_lock lock(mutex_);
        calls_.push_back({request, caller});
        if (request.trackingKey == "hold") {
            ++holding_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_; });
            --holding_;
        }
        contracts::CompanionPipeResponse response;
        response.controlResult = contracts::CompanionControlResult{.message = request.command + ":" + request.trackingKey};
        response.controlResult->trackingKey = std::string(answerPadding_, 'p');
        return response;
    }

    // Pads every answer by this many bytes.
    void padAnswers(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        answerPadding_ = bytes;
    }

    bool awaitHolding(int count, std::chrono::seconds patience = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return holding_ >= count; });
    }

    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    int holding_ = 0;
    bool released_ = false;
    std::size_t answerPadding_ = 0;
};

// A process table that the test fills in.
class FakeProcesses final : public platform::ProcessIdentitySource {
public:
    void set(pid_t pid, std::string path, platform::ProcessIdentity identity) {
        std::lock_guard lock(mutex_);
        paths_[pid] = std::move(path);
        identities_[pid] = identity;
    }
    void end(pid_t pid) {
        std::lock_guard lock(mutex_);
        paths_.erase(pid);
        identities_.erase(pid);
    }
    std::optional<std::string> executablePath(pid_t pid) const override {
        std::lock_guard lock(mutex_);
        const auto found = paths_.find(pid);
        return found == paths_.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<platform::ProcessIdentity> identity(pid_t pid) const override {
        std::lock_guard lock(mutex_);
        const auto found = identities_.find(pid);
        return found == identities_.end() ? std::nullopt : std::optional(found->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<pid_t, std::string> paths_;
    std::map<pid_t, platform::ProcessIdentity> identities_;
};

// Every line of a JSON-lines file, parsed; none when it does not exist.
inline std::vector<Json> jsonLines(const std::filesystem::path& file) {
    std::vector<Json> lines;
    std::istringstream in(platform::testing::TemporaryFolder::read(file));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

// Lines of `event`'s payloads only.
inline std::vector<Json> payloadsOf(const std::filesystem::path& file, std::string_view event) {
    std::vector<Json> payloads;
    for (const auto& line : jsonLines(file)) {
        if (line["event"] == event) payloads.push_back(line["payload"]);
    }
    return payloads;
}

// Connects a raw client; fails the calling test when it cannot.
inline platform::UniqueFd connectClient(const std::string& path, std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    auto socket = platform::connectUnixStream(path, Clock::now() + patience);
    return socket ? std::move(*socket) : platform::UniqueFd();
}

// Everything the peer sends until it ends the stream, or until `patience` runs out.
inline std::string readAll(const platform::UniqueFd& socket, std::chrono::milliseconds patience = std::chrono::seconds(20)) {
    std::string got;
    std::string buffer(1 << 16, '\0');
    const auto deadline = Clock::now() + patience;
    for (;;) {
        const auto n = platform::receiveSome(socket, buffer, deadline);
        if (!n || *n == 0) return got;
        got.append(buffer.data(), *n);
    }
}

// Sends `bytes` (ending the client's input when `endInput`) and returns all that comes back. A
// refused connection is answered and closed unread, so the bytes may not all go out; what the
// server answered is read all the same. "<send failed>" when they did not and nothing came back.
inline std::string exchangeRaw(const std::string& path, std::string_view bytes, bool endInput = true) {
    const auto socket = connectClient(path);
    if (!socket) return "<no connection>";
    const bool sent = bytes.empty() || platform::sendAll(socket, bytes, Clock::now() + std::chrono::seconds(20));
    if (endInput) platform::shutdownWrite(socket);
    std::string reply = readAll(socket);
    if (!sent && reply.empty()) return "<send failed>";
    return reply;
}

// exchangeRaw as a client of `uid`, from a process of its own (needs root); "<client failed>" when
// that process could not connect, or could not send and read nothing.
inline std::string exchangeRawAs(uid_t uid, const std::string& path, const std::string& bytes) {
    int ends[2];
    if (::pipe(ends) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe after fork in a process with threads.
        ::close(ends[0]);
        if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
        const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        ::shutdown(fd, SHUT_WR);
        bool answered = false;
        char reply[4096];
        for (ssize_t got; (got = ::read(fd, reply, sizeof reply)) > 0;) {
            if (::write(ends[1], reply, static_cast<std::size_t>(got)) != got) ::_exit(5);
            answered = true;
        }
        ::_exit(sent || answered ? 0 : 4);
    }
    ::close(ends[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<client failed>";
    return reply;
}

// The error of a response line, or "<handled:...>" with the fake handler's message, or what did not decode.
inline std::string outcomeOf(const std::string& reply) {
    if (reply.empty()) return "<nothing>";
    if (reply.back() != '\n') return "<unterminated:" + reply + ">";
    const auto response = contracts::CompanionCoding::makeDecoder().decode<contracts::CompanionPipeResponse>(
        std::string_view(reply).substr(0, reply.size() - 1));
    if (!response) return "<undecodable:" + reply + ">";
    if (!response->error.empty()) return response->error;
    return "<handled:" + (response->controlResult ? response->controlResult->message : std::string()) + ">";
}

}  // namespace norvale::daemon::testing
