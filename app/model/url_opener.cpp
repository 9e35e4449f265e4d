#include "model/url_opener.hpp"

#include <chrono>
#include <utility>

#include "norvale/contracts/url.hpp"

namespace norvale::app {

namespace {

// `setsid --fork` returns as soon as it has forked; the bound only guards against a stuck system.
constexpr std::chrono::milliseconds detachLimit{10'000};

bool isAbsoluteUrl(const std::string& url) {
    const auto parsed = contracts::Url::parse(url);
    return parsed && !parsed->scheme.empty();
}

void finish(const UrlOpener::Done& done) {
    if (!done) return;
    try {
        done();
    } catch (...) {
        // A completion belongs to the caller; one that throws must not end the worker.
    }
}

}  // namespace

XdgUrlOpener::XdgUrlOpener(platform::ProgramRunner& runner, Programs programs)
    : runner_(runner), programs_(std::move(programs)), worker_([this](std::stop_token stop) { work(stop); }) {}

XdgUrlOpener::~XdgUrlOpener() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
}

void XdgUrlOpener::open(const std::string& url, Done done) {
    if (!isAbsoluteUrl(url)) {
        finish(done);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({url, std::move(done)});
    }
    queued_.notify_one();
}

void XdgUrlOpener::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    // A stop request ends the loop even with opens waiting: those are dropped below.
    while (queued_.wait(lock, stop, [this] { return !waiting_.empty(); }) && !stop.stop_requested()) {
        Request request = std::move(waiting_.front());
        waiting_.erase(waiting_.begin());
        lock.unlock();
        // Whether xdg-open found a handler is not known here, and the caller does not need it.
        (void)runner_.run(programs_.setsid, {"--fork", programs_.xdgOpen.string(), request.url}, detachLimit);
        finish(request.done);
        lock.lock();
    }
    std::vector<Request> dropped = std::exchange(waiting_, {});
    lock.unlock();
    for (const Request& request : dropped) finish(request.done);
}

}  // namespace norvale::app
