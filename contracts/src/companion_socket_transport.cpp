#include "norvale/contracts/companion_socket_transport.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "norvale/contracts/companion_coding.hpp"
#include "norvale/platform/unix_socket.hpp"

namespace norvale::contracts {
namespace {

using Clock = std::chrono::steady_clock;
using Failure = CompanionSocketTransport::Failure;

// Bytes asked of the socket per read.
constexpr std::size_t kReadChunk = 64 * 1024;

// The shortest decimal that reads back as `seconds`, always with a fraction or an exponent:
// 3 -> "3.0", 0.5 -> "0.5", 1e20 -> "1e+20".
std::string formatSeconds(double seconds) {
    char buffer[64];
    const double magnitude = std::fabs(seconds);
    const bool fixed = !std::isfinite(seconds) || magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds,
                                      fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    if (std::isfinite(seconds) && text.find_first_of(".e") == std::string::npos) text.append(".0");
    return text;
}

// The deadline `seconds` from now. Not-a-number and anything not above zero are due at once;
// time-outs beyond a century are treated as a century.
platform::SocketDeadline deadlineAfter(double seconds) {
    const auto now = Clock::now();
    if (!(seconds > 0.0)) return now;
    const double bounded = std::min(seconds, 100.0 * 365 * 24 * 3600);
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

bool timeIsUp(platform::SocketDeadline deadline) { return Clock::now() >= deadline; }

// Reads up to the first newline and returns what came before it. `timeout` is what a timedOut
// failure reports.
std::expected<std::string, Failure> receiveLine(const platform::UniqueFd& socket, platform::SocketDeadline deadline,
                                                double timeout) {
    std::string line;
    for (;;) {
        if (timeIsUp(deadline)) return std::unexpected(Failure::timedOut(timeout));
        const std::size_t before = line.size();
        line.resize(before + kReadChunk);
        const auto got = platform::receiveSome(socket, std::span(line.data() + before, kReadChunk), deadline);
        if (!got) {
            if (got.error() == platform::SocketError::timedOut) return std::unexpected(Failure::timedOut(timeout));
            return std::unexpected(Failure::emptyResponse());
        }
        if (*got == 0) return std::unexpected(Failure::emptyResponse());
        line.resize(before + *got);

        // Only the bytes just read can hold the first newline.
        if (const void* newline = std::memchr(line.data() + before, '\n', *got)) {
            line.resize(static_cast<std::size_t>(static_cast<const char*>(newline) - line.data()));
            return line;
        }
        if (line.size() > CompanionSocketTransport::maxResponseBytes) return std::unexpected(Failure::responseTooLarge());
    }
}

}  // namespace

std::string Failure::errorDescription() const {
    switch (kind) {
        case Kind::connectFailed: return "could not connect to companion socket at " + text;
        case Kind::timedOut: return "companion socket gave no answer within " + formatSeconds(seconds) + "s";
        case Kind::decodeFailed: return "failed to decode companion response: " + text;
        case Kind::sendFailed: return "failed to send companion request";
        case Kind::emptyResponse: return "companion socket closed without a response";
        case Kind::responseTooLarge: return "companion response exceeded the size cap";
    }
    return "failed to send companion request";
}

std::string errorDescription(const CompanionSocketTransport::SendError& error) {
    if (const auto* failure = std::get_if<Failure>(&error)) return failure->errorDescription();
    return std::get<coding::CodingError>(error).message;
}

std::expected<std::string, Failure> CompanionSocketTransport::exchange(std::string_view request) const {
    const auto deadline = deadlineAfter(timeout);
    if (socketPath.size() > maxSocketPathBytes) return std::unexpected(Failure::connectFailed(socketPath));

    auto socket = platform::connectUnixStream(socketPath, deadline);
    if (!socket) {
        if (socket.error() == platform::SocketError::timedOut) return std::unexpected(Failure::timedOut(timeout));
        return std::unexpected(Failure::connectFailed(socketPath));
    }
    if (timeIsUp(deadline)) return std::unexpected(Failure::timedOut(timeout));

    std::string payload;
    payload.reserve(request.size() + 1);
    payload.append(request).push_back('\n');
    if (auto sent = platform::sendAll(*socket, payload, deadline); !sent) {
        if (sent.error() == platform::SocketError::timedOut) return std::unexpected(Failure::timedOut(timeout));
        // A server that refuses a connection answers at once and closes it unread, so the request
        // can fail to go out after the answer has come in: that answer is the one to report.
        platform::shutdownWrite(*socket);
        auto answer = receiveLine(*socket, deadline, timeout);
        if (answer) return answer;
        return std::unexpected(Failure::sendFailed());
    }
    platform::shutdownWrite(*socket);
    return receiveLine(*socket, deadline, timeout);
}

std::expected<CompanionPipeResponse, CompanionSocketTransport::SendError> CompanionSocketTransport::send(
    const CompanionPipeRequest& request) const {
    auto text = CompanionCoding::makeEncoder().encode(request);
    if (!text) return std::unexpected(SendError(std::move(text.error())));

    auto line = exchange(*text);
    if (!line) return std::unexpected(SendError(std::move(line.error())));

    auto response = CompanionCoding::makeDecoder().decode<CompanionPipeResponse>(*line);
    if (!response) return std::unexpected(SendError(Failure::decodeFailed(std::move(response.error().message))));
    return std::move(*response);
}

}  // namespace norvale::contracts
