#include "companion/companion_request_reading.hpp"

#include <array>
#include <chrono>

namespace norvale::daemon {

std::expected<std::string, CompanionSocketError> readCompanionRequest(const platform::UniqueFd& connection,
                                                                      platform::SocketDeadline deadline,
                                                                      std::size_t capBytes) {
    std::string request;
    std::array<char, 4096> buffer{};
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(CompanionSocketError::requestReadTimeout());
        const auto got = platform::receiveSome(connection, buffer, deadline);
        if (!got) {
            if (got.error() == platform::SocketError::timedOut) {
                return std::unexpected(CompanionSocketError::requestReadTimeout());
            }
            break;  // a broken connection ends the input
        }
        if (*got == 0) break;
        // Only the new bytes can hold the first newline.
        const std::size_t searchFrom = request.size();
        request.append(buffer.data(), *got);
        if (const std::size_t newline = request.find('\n', searchFrom); newline != std::string::npos) {
            request.resize(newline);
            return request;
        }
        if (request.size() > capBytes) return std::unexpected(CompanionSocketError::payloadTooLarge());
    }
    if (request.empty()) return request;
    return std::unexpected(CompanionSocketError::bindFailed("missing request terminator"));
}

}  // namespace norvale::daemon
