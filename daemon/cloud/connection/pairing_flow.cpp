#include "cloud/connection/pairing_flow.hpp"

#include <cctype>
#include <cmath>

#include "norvale/platform/sleeper.hpp"

namespace norvale::daemon {
namespace {

bool isClientError(const RemoteExchangeError& error, int* status = nullptr, std::string* text = nullptr) {
    const auto* failure = std::get_if<RemoteSyncError>(&error);
    if (failure == nullptr || failure->kind != RemoteSyncError::Kind::httpStatus) return false;
    if (failure->statusCode < 400 || failure->statusCode > 499) return false;
    if (status != nullptr) *status = failure->statusCode;
    if (text != nullptr) *text = failure->text;
    return true;
}

// `prefix` then `text`, appended into one string (g++ 12 reports a false overflow on an inlined
// `"..." + text` at -O2).
std::string prefixed(std::string_view prefix, std::string_view text) {
    std::string out;
    out.reserve(prefix.size() + text.size());
    out.append(prefix);
    out.append(text);
    return out;
}

std::string lowerCasedStatus(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

PairingFlow::Clock::time_point PairingFlow::currentTime() const {
    return now ? now() : Clock::now();
}

bool PairingFlow::pause() const {
    if (sleep) return sleep(pollSeconds);
    platform::SystemSleeper sleeper;
    return sleeper.sleepFor(std::chrono::duration<double>(pollSeconds), stop);
}

PairingOutcome PairingFlow::run(const std::string& pairingCode, const std::string& deviceName) {
    auto claimed = client.claimPairing(pairingCode, deviceName, stop);
    if (!claimed) {
        if (isClientError(claimed.error())) return PairingOutcome::of(PairingOutcome::Kind::invalidCode);
        return PairingOutcome::failed(prefixed("claim: ", message(claimed.error())));
    }
    return wait();
}

PairingOutcome PairingFlow::wait() {
    using Kind = PairingOutcome::Kind;
    const double timeout = std::isfinite(timeoutSeconds) ? timeoutSeconds : 0;
    const auto deadline = currentTime() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(std::max(timeout, 0.0)));
    if (!(currentTime() < deadline)) return PairingOutcome::of(Kind::stillWaiting);

    // Set by a "paired" answer for which no usable credential is stored; a second one in a row
    // means the approval's credentials went elsewhere.
    bool pairedWithoutCredential = false;
    std::optional<std::string> lastError;
    while (true) {
        if (!pause()) return PairingOutcome::of(Kind::cancelled);
        if (isCancelled && isCancelled()) return PairingOutcome::of(Kind::cancelled);

        auto answer = client.checkPairing(Clock::now(), stop);
        if (!answer) {
            int status = 0;
            std::string body;
            if (isClientError(answer.error(), &status, &body)) {
                return PairingOutcome::failed(prefixed(prefixed("status ", std::to_string(status)), prefixed(": ", body)));
            }
            lastError = message(answer.error());
            if (currentTime() < deadline) continue;
            return PairingOutcome::failed(prefixed("no answer before the deadline: ", *lastError));
        }
        lastError.reset();

        const std::string status = lowerCasedStatus(answer->status);
        const bool hasDeviceId = answer->deviceId && !answer->deviceId->empty();
        if (status == "pending") {
            pairedWithoutCredential = false;
            if (currentTime() < deadline) continue;
            return PairingOutcome::of(Kind::stillWaiting);
        }
        if (status == "approved") {
            // The client stored the credentials exactly when both the id and the access token are
            // there and a refresh token came with them.
            if (hasDeviceId && answer->accessToken && !answer->accessToken->empty() && answer->refreshToken) {
                return PairingOutcome::paired(*answer->deviceId);
            }
            return PairingOutcome::of(Kind::approvedWithoutCredentials);
        }
        if (status == "paired") {
            if (hasDeviceId && client.holdsUsableCredential(*answer->deviceId)) {
                return PairingOutcome::paired(*answer->deviceId);
            }
            if (pairedWithoutCredential) return PairingOutcome::of(Kind::expired);
            pairedWithoutCredential = true;
            if (currentTime() < deadline) continue;
            return PairingOutcome::of(Kind::stillWaiting);
        }
        if (status == "rejected") return PairingOutcome::of(Kind::rejected);
        if (status == "not_found") return PairingOutcome::of(Kind::expired);
        return PairingOutcome::failed(prefixed("status: ", answer->status));
    }
}

}  // namespace norvale::daemon
