#include "norvale/contracts/vantor_beacon.hpp"

#include "norvale/contracts/url.hpp"
#include "norvale/platform/random_bytes.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

namespace norvale::contracts {

namespace {

constexpr std::string_view runAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";

// Below this an attempt counts as due: float rounding must not cause a sleep of nothing.
constexpr double dueSlackSeconds = 1e-3;

bool isFieldCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '~';
}

// Seconds with one decimal, independent of the process locale (a Qt program sets LC_NUMERIC).
std::string oneDecimal(double seconds) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 1);
    return error == std::errc() ? std::string(buffer, end) : std::string("0.0");
}

// Six characters drawn uniformly from the alphabet with the system random number generator.
std::string newRunIdentifier() {
    std::string run;
    while (run.size() < 6) {
        unsigned char byte = 0;
        platform::fillRandomBytes({&byte, 1});
        // 252 is the largest multiple of 36 in a byte: the bytes above it would favour the first letters.
        if (byte < 252) run += runAlphabet[byte % runAlphabet.size()];
    }
    return run;
}

std::string versionText(const std::optional<std::string>& version) {
    return version && !version->empty() ? *version : std::string("unknown");
}

// The transfer time-out in whole milliseconds, at least one and at most a day.
std::chrono::milliseconds transferTimeout(double seconds) {
    if (!(seconds > 0.001)) return std::chrono::milliseconds(1);
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(seconds, 86400.0) * 1000.0));
}

// Completions belong to callers; one that throws must not take the worker down with it.
void complete(const VantorBeacon::Completion& done, bool delivered) {
    if (!done) return;
    try {
        done(delivered);
    } catch (...) {
    }
}

}  // namespace

VantorBeacon::VantorBeacon(Settings settings, norvale::platform::HttpClient& http,
                           norvale::platform::UptimeClock& uptime, norvale::platform::Sleeper& sleeper)
    : run_(newRunIdentifier()),
      component_(settings.component),
      origin_(std::move(settings.origin)),
      page_("~" + settings.component + "~mac~" + versionText(settings.version)),
      userAgent_(settings.userAgentProduct + "/" + versionText(settings.version)),
      timeoutSeconds_(settings.timeoutSeconds),
      retryDelaySeconds_(settings.retryDelaySeconds),
      http_(http),
      uptime_(uptime),
      sleeper_(sleeper),
      started_(uptime.uptimeSeconds()) {}

VantorBeacon::~VantorBeacon() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

std::string VantorBeacon::field(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '-') {
            out += '_';
        } else if (isFieldCharacter(c)) {
            out += c;  // bytes of non-ASCII characters are never field characters, so they all go
        }
    }
    return out;
}

std::string VantorBeacon::path(const std::vector<std::string>& codes, double sinceStart) const {
    const std::string t = oneDecimal(sinceStart);
    std::string out = "/nvtix/" + std::string(platform) + "/";
    for (const auto& code : codes) out += percentEncoded(code) + "/" + t + "/";
    out += run_ + "/" + percentEncoded(page_) + "/0/" + percentEncoded(component_);
    return out;
}

std::optional<std::string> VantorBeacon::urlFor(const std::vector<std::string>& codes) const {
    // The beacon path replaces whatever path, query and fragment the origin has.
    if (!origin_ || !origin_->host || origin_->host->empty()) return std::nullopt;
    Url url{.scheme = origin_->scheme, .userInfo = origin_->userInfo, .host = origin_->host, .port = origin_->port};
    url.path = path(codes, uptime_.uptimeSeconds() - started_);
    return url.text();
}

void VantorBeacon::send(std::string code, Completion done) {
    std::vector<std::string> codes;
    codes.push_back(std::move(code));
    send(std::move(codes), tries, std::move(done));
}

void VantorBeacon::send(std::vector<std::string> codes, int attempts, Completion done) {
    std::optional<std::string> url;
    if (!codes.empty()) url = urlFor(codes);
    if (!url) {
        complete(done, false);
        return;
    }
    Pending pending{.url = std::move(*url), .attemptsLeft = std::max(1, attempts), .due = uptime_.uptimeSeconds(),
                    .done = std::move(done)};
    std::optional<Pending> dropped;
    {
        std::lock_guard lock(mutex_);
        pending.sequence = nextSequence_++;
        dropped = admit(std::move(pending));
        if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
        if (wake_ != nullptr) wake_->request_stop();  // a sleeping worker looks at the queue again
    }
    queued_.notify_all();
    if (dropped) complete(dropped->done, false);
}

void VantorBeacon::sendAndWait(std::vector<std::string> codes, double limitSeconds) {
    auto finished = std::make_shared<std::stop_source>();
    send(std::move(codes), 1, [finished](bool) { finished->request_stop(); });
    sleeper_.sleepFor(std::chrono::duration<double>(limitSeconds), finished->get_token());
}

std::optional<VantorBeacon::Pending> VantorBeacon::admit(Pending pending) {
    pending_.push_back(std::move(pending));
    if (pending_.size() <= queueCapacity) return std::nullopt;
    const auto oldest = std::ranges::min_element(pending_, {}, &Pending::sequence);
    Pending dropped = std::move(*oldest);
    pending_.erase(oldest);
    return dropped;
}

void VantorBeacon::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (pending_.empty()) {
            queued_.wait(lock, stop, [this] { return !pending_.empty(); });
            continue;
        }
        // The attempt due first; among attempts due at once, the oldest send.
        const auto next = std::ranges::min_element(
            pending_, {}, [](const Pending& p) { return std::pair(p.due, p.sequence); });
        const double wait = next->due - uptime_.uptimeSeconds();
        if (wait > dueSlackSeconds) {
            std::stop_source wake;
            wake_ = &wake;
            lock.unlock();
            {
                std::stop_callback relay(stop, [&wake] { wake.request_stop(); });
                sleeper_.sleepFor(std::chrono::duration<double>(wait), wake.get_token());
            }
            lock.lock();
            wake_ = nullptr;
            continue;
        }

        Pending attempt = std::move(*next);
        pending_.erase(next);
        lock.unlock();

        norvale::platform::HttpRequest request;
        request.url = attempt.url;
        request.headers.push_back({"User-Agent", userAgent_});
        request.timeout = transferTimeout(timeoutSeconds_);
        request.maxBodyBytes = 0;  // the answer's content is never used
        const bool delivered = http_.get(request, stop).has_value();

        if (!delivered && attempt.attemptsLeft > 1 && !stop.stop_requested()) {
            attempt.attemptsLeft -= 1;
            attempt.due = uptime_.uptimeSeconds() + retryDelaySeconds_;
            lock.lock();
            std::optional<Pending> dropped = admit(std::move(attempt));
            lock.unlock();
            if (dropped) complete(dropped->done, false);
        } else {
            complete(attempt.done, delivered);
        }
        lock.lock();
    }

    // Stopping: nothing more goes out, and every send still waiting ends as not delivered.
    std::vector<Pending> left = std::exchange(pending_, {});
    lock.unlock();
    for (const auto& pending : left) complete(pending.done, false);
}

}  // namespace norvale::contracts
