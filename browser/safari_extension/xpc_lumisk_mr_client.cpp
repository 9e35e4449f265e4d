#include "safari_extension/xpc_lumisk_mr_client.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "norvale/contracts/companion_socket.hpp"
#include "norvale/contracts/lumisk_channels.hpp"
#include "norvale/platform/unix_socket.hpp"

namespace norvale::browser {

namespace LumiskXPCCall {

std::optional<std::string> run(const std::string& socketPath, std::string_view requestJSON,
                               std::chrono::duration<double> timeout) {
    const double seconds = timeout.count() > 0 ? timeout.count() : 0.0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    auto connection = platform::connectUnixStream(socketPath, deadline);
    if (!connection) return std::nullopt;
    // A service too busy to take the call answers at once and closes the connection unread, so the
    // request can fail to go out, and the close reset the connection, after the answer came in: that
    // answer is the call's.
    if (const auto sent = platform::sendAll(*connection, requestJSON, deadline);
        !sent && sent.error() == platform::SocketError::timedOut) {
        return std::nullopt;
    }
    platform::shutdownWrite(*connection);
    std::string reply;
    std::array<char, 16384> buffer{};
    for (;;) {
        const auto got = platform::receiveSome(*connection, buffer, deadline);
        if (!got) {
            if (got.error() == platform::SocketError::timedOut || reply.empty()) return std::nullopt;
            break;
        }
        if (*got == 0) break;
        reply.append(buffer.data(), *got);
        if (reply.size() > maxReplyBytes) return std::nullopt;
    }
    // The daemon always answers with a document: a close before any byte is an interruption.
    if (reply.empty()) return std::nullopt;
    return reply;
}

}  // namespace LumiskXPCCall

const std::string XPCLumiskMRClient::machServiceName{contracts::LumiskXPC::machServiceName};

XPCLumiskMRClient::XPCLumiskMRClient(std::string_view serviceName, std::string_view runFolder, double timeout)
    : socketPath_((std::filesystem::path(runFolder) / (std::string(serviceName) + ".sock")).string()),
      timeout_(timeout) {}

XPCLumiskMRClient::~XPCLumiskMRClient() {
    std::list<Call> calls;
    {
        std::lock_guard lock(mutex_);
        calls.swap(calls_);
    }
    for (auto& call : calls) call.thread.join();
}

std::string XPCLumiskMRClient::runFolder(const std::optional<std::string>& socketVariable) {
    const std::filesystem::path socket(socketVariable ? *socketVariable : std::string(contracts::CompanionSocket::defaultSocketPath));
    return socket.parent_path().string();
}

void XPCLumiskMRClient::send(std::string requestJSON, Completion completion) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::list<Call> ended;
    bool started = true;
    {
        std::lock_guard lock(mutex_);
        for (auto it = calls_.begin(); it != calls_.end();) {
            const auto next = std::next(it);
            if (it->done->load()) ended.splice(ended.end(), calls_, it);
            it = next;
        }
        try {
            calls_.push_back({std::thread([this, requestJSON = std::move(requestJSON), completion, done] {
                                  completion(LumiskXPCCall::run(socketPath_, requestJSON,
                                                                std::chrono::duration<double>(timeout_)));
                                  done->store(true);
                              }),
                              done});
        } catch (const std::system_error&) {
            started = false;
        }
    }
    // Their calls have completed; joining only collects the threads.
    for (auto& call : ended) call.thread.join();
    // A call that cannot have a thread cannot reach the daemon.
    if (!started) completion(std::nullopt);
}

}  // namespace norvale::browser
