#pragma once
// Test support: the real policy engine library seen through a window. It passes every call on to the
// library it wraps and can remember the requests, spoil the next creations (half a configuration
// document is unreadable), stand in for the status of one child, and count how many calls are inside
// the library at once. The count uses relaxed atomics only, so it adds no ordering that would hide a
// missing lock from ThreadSanitizer.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "norvale/contracts/coding/document.hpp"
#include "policy_host/policy_core_library.hpp"

namespace norvale::daemon::testing {

class ObservedPolicyCoreLibrary final : public PolicyCoreLibrary {
public:
    explicit ObservedPolicyCoreLibrary(PolicyCoreLibrary& inner, bool recordsRequests = true)
        : inner_(inner), recordsRequests_(recordsRequests) {}

    ~ObservedPolicyCoreLibrary() override {
        for (std::uint8_t* pointer : ownBuffers_) delete[] pointer;
    }

    void spoilNextCreations(int count) { spoiledCreations_ = count; }

    // Answers every status query about `subject` with `statusDocument` instead of the library; the
    // queries about other children still reach it.
    void standInStatusOf(std::string subject, std::string statusDocument) {
        std::lock_guard lock(mutex_);
        standIn_ = StandIn{std::move(subject), std::move(statusDocument)};
    }

    // The requests passed to `function` ("create", "tick", ...), oldest first.
    std::vector<std::string> requests(const std::string& function) const {
        std::lock_guard lock(mutex_);
        const auto found = requests_.find(function);
        return found == requests_.end() ? std::vector<std::string>{} : found->second;
    }
    std::vector<std::int32_t> returnCodes(const std::string& function) const {
        std::lock_guard lock(mutex_);
        const auto found = returnCodes_.find(function);
        return found == returnCodes_.end() ? std::vector<std::int32_t>{} : found->second;
    }
    int mostCallsAtOnce() const { return mostAtOnce_.load(std::memory_order_relaxed); }
    int calls() const { return calls_.load(std::memory_order_relaxed); }

    std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) override {
        if (spoiledCreations_ > 0) {
            --spoiledCreations_;
            length /= 2;
        }
        return observe("create", config, length, [&] { return inner_.create(config, length, handle, out); });
    }
    std::int32_t destroy(void* handle) override {
        return observe("destroy", nullptr, 0, [&] { return inner_.destroy(handle); });
    }
    std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                               NorvaleBuffer* out) override {
        return observe("replacePolicy", bundle, length, [&] { return inner_.replacePolicy(handle, bundle, length, out); });
    }
    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        return observe("submitEvent", event, length, [&] { return inner_.submitEvent(handle, event, length, out); });
    }
    std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) override {
        return observe("tick", tick, length, [&] { return inner_.tick(handle, tick, length, out); });
    }
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override {
        return observe("queryStatus", query, length, [&] {
            if (auto document = standInFor(query, length)) return ownBuffer(*document, out);
            return inner_.queryStatus(handle, query, length, out);
        });
    }
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override {
        return observe("exportSnapshot", nullptr, 0, [&] { return inner_.exportSnapshot(handle, out); });
    }
    std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                NorvaleBuffer* out) override {
        return observe("importSnapshot", snapshot, length,
                       [&] { return inner_.importSnapshot(handle, snapshot, length, out); });
    }
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override {
        {
            std::lock_guard lock(mutex_);
            if (ownBuffers_.erase(pointer) == 1) {
                delete[] pointer;
                return;
            }
        }
        inner_.freeBuffer(pointer, length);
    }

private:
    template <class Call>
    std::int32_t observe(const char* function, const std::uint8_t* request, std::size_t length, Call&& call) {
        calls_.fetch_add(1, std::memory_order_relaxed);
        const int atOnce = inside_.fetch_add(1, std::memory_order_relaxed) + 1;
        int most = mostAtOnce_.load(std::memory_order_relaxed);
        while (atOnce > most && !mostAtOnce_.compare_exchange_weak(most, atOnce, std::memory_order_relaxed)) {
        }
        const std::int32_t code = call();
        inside_.fetch_sub(1, std::memory_order_relaxed);
        if (recordsRequests_) {
            std::lock_guard lock(mutex_);
            requests_[function].emplace_back(request == nullptr ? "" : std::string(reinterpret_cast<const char*>(request), length));
            returnCodes_[function].push_back(code);
        }
        return code;
    }

    struct StandIn {
        std::string subject;
        std::string document;
    };

    std::optional<std::string> standInFor(const std::uint8_t* query, std::size_t length) const {
        std::lock_guard lock(mutex_);
        if (!standIn_) return std::nullopt;
        const auto parsed = contracts::coding::parseJson(std::string(reinterpret_cast<const char*>(query), length));
        if (!parsed || !parsed->is_object() || parsed->value("subject_platform_id", "") != standIn_->subject) {
            return std::nullopt;
        }
        return standIn_->document;
    }

    std::int32_t ownBuffer(const std::string& document, NorvaleBuffer* out) {
        auto* pointer = new std::uint8_t[document.size()];
        std::memcpy(pointer, document.data(), document.size());
        std::lock_guard lock(mutex_);
        ownBuffers_.insert(pointer);
        *out = NorvaleBuffer{pointer, document.size()};
        return 0;
    }

    PolicyCoreLibrary& inner_;
    const bool recordsRequests_;
    std::optional<StandIn> standIn_;
    std::set<std::uint8_t*> ownBuffers_;
    int spoiledCreations_ = 0;
    std::atomic<int> calls_{0};
    std::atomic<int> inside_{0};
    std::atomic<int> mostAtOnce_{0};
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> requests_;
    std::map<std::string, std::vector<std::int32_t>> returnCodes_;
};

}  // namespace norvale::daemon::testing
