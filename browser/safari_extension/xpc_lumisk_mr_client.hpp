#pragma once
// The Safari extension's client of the daemon's web-filter service. The service is a Unix socket
// named after it in the companion socket's folder: each call opens its own connection, writes the
// request, ends its input and reads the reply until the daemon closes the connection, all within
// one time-out. Every call completes exactly once, on a thread of the client's own: with the
// reply, or with none when the service cannot be reached, the connection breaks or closes without
// a byte (the daemon never answers with nothing), the reply outgrows the cap, or the time-out
// passes first.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "safari_extension/lumisk_mr_client.hpp"

namespace norvale::browser {

// One call's exchange on the calling thread: the reply, or none, by `timeout` from the start.
namespace LumiskXPCCall {
inline constexpr std::size_t maxReplyBytes = 2'097'152;
std::optional<std::string> run(const std::string& socketPath, std::string_view requestJSON,
                               std::chrono::duration<double> timeout);
}  // namespace LumiskXPCCall

class XPCLumiskMRClient final : public LumiskMRClient {
public:
    // The service the extension reaches.
    static const std::string machServiceName;
    // How long one call of the extension may take.
    static constexpr double extensionTimeout = 3.0;

    // The client of `serviceName` in `runFolder`.
    XPCLumiskMRClient(std::string_view serviceName, std::string_view runFolder, double timeout);
    // Waits for the calls in flight, each of which ends by its time-out.
    ~XPCLumiskMRClient() override;

    XPCLumiskMRClient(const XPCLumiskMRClient&) = delete;
    XPCLumiskMRClient& operator=(const XPCLumiskMRClient&) = delete;

    // The folder of the companion socket: that of `socketVariable` (NORVALE_VANTOR_SOCKET) when
    // given, else that of the default socket.
    static std::string runFolder(const std::optional<std::string>& socketVariable);

    void send(std::string requestJSON, Completion completion) override;

    const std::string& socketPath() const { return socketPath_; }
    double timeout() const { return timeout_; }

private:
    struct Call {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    const std::string socketPath_;
    const double timeout_;
    std::mutex mutex_;
    std::list<Call> calls_;  // guarded by mutex_; joined once done, or at destruction
};

}  // namespace norvale::browser
