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

class SpoilableEngineLibrary final : public orchestrator_testing::ForwardingEngineLibrary {
public:
    explicit SpoilableEngineLibrary(PolicyCoreLibrary& inner) : ForwardingEngineLibrary(inner) {}

    // The next `count` calls of the kind fail; a negative count: every call until changed.
    void spoilTicks(int count) { spoiledTicks_ = count; }
    void spoilExports(int count) { spoiledExports_ = count; }
    void spoilStatusQueries(int count) { spoiledQueries_ = count; }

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

private:
    static bool spoil(std::atomic<int>& count) {
        int left = count.load();
        while (left != 0) {
            if (left < 0) return true;
            if (count.compare_exchange_weak(left, left - 1)) return true;
        }
        return false;
    }

    std::atomic<int> spoiledTicks_{0};
    std::atomic<int> spoiledExports_{0};
    std::atomic<int> spoiledQueries_{0};
};

}  // namespace norvale::daemon::testing

namespace norvale::daemon::orchestrator_testing {

class SpoilableEngineTest : public OrchestratorTest {
protected:
    SpoilableEngineTest() {
        host = engineOver(spoilable);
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
