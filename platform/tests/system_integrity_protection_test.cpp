#include "norvale/platform/system_integrity_protection.hpp"

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace norvale::platform {
namespace {

using State = SystemIntegrityProtectionState;
namespace Probe = SystemIntegrityProtectionProbe;

std::uint32_t reportedConfig = 0;
int reportedStatus = 0;

int fakeActiveConfig(std::uint32_t* config) {
    if (reportedStatus != 0) {
        errno = 1;
        return reportedStatus;
    }
    *config = reportedConfig;
    return 0;
}

// A symbol table that offers the fake query (or nothing) and counts how often it is closed.
class FakeSymbols final : public Probe::SymbolTable {
public:
    FakeSymbols(bool offersQuery, int& closed) : offersQuery_(offersQuery), closed_(closed) {}
    ~FakeSymbols() override { ++closed_; }
    void* lookup(const char* name) const override {
        return offersQuery_ && std::strcmp(name, "csr_get_active_config") == 0
                   ? reinterpret_cast<void*>(&fakeActiveConfig)
                   : nullptr;
    }

private:
    bool offersQuery_;
    int& closed_;
};

TEST(SystemIntegrityProtectionProbe, OnLinuxTheQueryIsAbsentSoTheStateIsUnknown) {
    EXPECT_EQ(Probe::read(), State::unknown("csr_get_active_config unavailable"));
    EXPECT_EQ(Probe::read({}), State::unknown("dlopen failed"));
}

TEST(SystemIntegrityProtectionProbe, ClassifiesWhatTheQueryReportsAndAlwaysClosesTheTable) {
    const struct {
        bool opens;
        bool offersQuery;
        int status;
        std::uint32_t config;
        State expected;
    } cases[] = {
        {true, true, 0, 0, State::enabled()},
        {true, true, 0, 0x10, State::disabled(0x10)},
        {true, true, 0, 0xffffffffu, State::disabled(0xffffffffu)},
        {true, true, -1, 0, State::unknown("csr_get_active_config rc=-1 errno=1")},
        {true, false, 0, 0, State::unknown("csr_get_active_config unavailable")},
        {false, false, 0, 0, State::unknown("dlopen failed")},
    };
    for (const auto& c : cases) {
        int closed = 0;
        reportedStatus = c.status;
        reportedConfig = c.config;
        const State state = Probe::read([&]() -> std::unique_ptr<Probe::SymbolTable> {
            if (!c.opens) return nullptr;
            return std::make_unique<FakeSymbols>(c.offersQuery, closed);
        });
        EXPECT_EQ(state, c.expected) << c.expected.reason();
        EXPECT_EQ(closed, c.opens ? 1 : 0);
    }
    reportedStatus = 0;
}

TEST(SystemIntegrityProtectionProbe, EveryReadingIsFresh) {
    int closed = 0;
    const auto open = [&] { return std::make_unique<FakeSymbols>(true, closed); };
    reportedConfig = 0;
    EXPECT_TRUE(Probe::read(open).isEnabled());
    reportedConfig = 3;
    EXPECT_EQ(Probe::read(open), State::disabled(3));
}

TEST(SystemIntegrityProtectionState, DerivedValues) {
    EXPECT_EQ(State::enabled().token(), "enabled");
    EXPECT_EQ(State::enabled().activeConfig(), 0u);
    EXPECT_EQ(State::disabled(7).token(), "disabled");
    EXPECT_EQ(State::disabled(7).activeConfig(), 7u);
    EXPECT_FALSE(State::disabled(7).isEnabled());
    EXPECT_EQ(State::unknown("why").token(), "unknown");
    EXPECT_EQ(State::unknown("why").activeConfig(), std::nullopt);
    EXPECT_EQ(State::fromActiveConfig(0), State::enabled());
    EXPECT_EQ(State::fromActiveConfig(0x10), State::disabled(0x10));
    EXPECT_NE(State::unknown("a"), State::unknown("b"));
}

}  // namespace
}  // namespace norvale::platform
