#pragma once
// Test support: the orchestrator's fixture with an engine whose ticks, exports and status queries
// fail when the test says so. A failed call answers with a non-zero code and no document, as a
// broken engine would.

#include <atomic>
#include <cstdint>
#include <string>

#include "orchestrator_fixture.hpp"
#include "policy_host/policy_core_library.hpp"

namespace norvale::daemon::testing {

class SpoilableEngineLibrary final : public PolicyCoreLibrary {
public:
    explicit SpoilableEngineLibrary(PolicyCoreLibrary& inner) : inner_(inner) {}

    // The next `count` calls of the kind fail; a negative count: every call until changed.
    void spoilTicks(int count) { spoiledTicks_ = count; }
    void spoilExports(int count) { spoiledExports_ = count; }
    void spoilStatusQueries(int count) { spoiledQueries_ = count; }

    std::int32_t create(const std::uint8_t* config, std::size_t length, void** handle, NorvaleBuffer* out) override {
        return inner_.create(config, length, handle, out);
    }
    std::int32_t destroy(void* handle) override { return inner_.destroy(handle); }
    std::int32_t replacePolicy(void* handle, const std::uint8_t* bundle, std::size_t length,
                               NorvaleBuffer* out) override {
        return inner_.replacePolicy(handle, bundle, length, out);
    }
    std::int32_t submitEvent(void* handle, const std::uint8_t* event, std::size_t length, NorvaleBuffer* out) override {
        return inner_.submitEvent(handle, event, length, out);
    }
    std::int32_t tick(void* handle, const std::uint8_t* tick, std::size_t length, NorvaleBuffer* out) override {
        if (spoil(spoiledTicks_)) return 1;
        return inner_.tick(handle, tick, length, out);
    }
    std::int32_t queryStatus(void* handle, const std::uint8_t* query, std::size_t length, NorvaleBuffer* out) override {
        if (spoil(spoiledQueries_)) return 1;
        return inner_.queryStatus(handle, query, length, out);
    }
    std::int32_t exportSnapshot(void* handle, NorvaleBuffer* out) override {
        if (spoil(spoiledExports_)) return 1;
        return inner_.exportSnapshot(handle, out);
    }
    std::int32_t importSnapshot(void* handle, const std::uint8_t* snapshot, std::size_t length,
                                NorvaleBuffer* out) override {
        return inner_.importSnapshot(handle, snapshot, length, out);
    }
    void freeBuffer(std::uint8_t* pointer, std::size_t length) override { inner_.freeBuffer(pointer, length); }

private:
    static bool spoil(std::atomic<int>& count) {
        int left = count.load();
        while (left != 0) {
            if (left < 0) return true;
            if (count.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }

    PolicyCoreLibrary& inner_;
    std::atomic<int> spoiledTicks_{0};
    std::atomic<int> spoiledExports_{0};
    std::atomic<int> spoiledQueries_{0};
};

}  // namespace norvale::daemon::testing

namespace norvale::daemon::orchestrator_testing {

class SpoilableEngineTest : public OrchestratorTest {
protected:
    SpoilableEngineTest() {
        host = std::make_unique<PolicyCoreHost>(
            PolicyCoreHost::Configuration{.deviceId = "device-1",
                                          .dayResetTimeLocal = options.dayResetTimeLocal,
                                          .warningThresholdSeconds = options.warningThresholdSeconds,
                                          .leaseDurationSeconds = 300},
            PolicyCoreHost::Platform{.library = spoilable,
                                     .localTimeOffset = localOffset,
                                     .wallClock = clock,
                                     .newUuid = [this] { return uuids(); }});
    }
    // The engine goes before the library it calls.
    ~SpoilableEngineTest() override {
        enforcer.release();
        lumisk.release();
        orchestrator.reset();
        host.reset();
    }

    testing::SpoilableEngineLibrary spoilable{library};
};

}  // namespace norvale::daemon::orchestrator_testing
