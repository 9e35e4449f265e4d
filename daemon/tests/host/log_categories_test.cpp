#include "diagnostics/log_categories.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace norvale::daemon {
namespace {

TEST(LogCategories, AComponentsLinesCarryTheDaemonsSubsystemAndItsOwnCategory) {
    platform::CapturingLogSink sink;
    const platform::Logger clock = daemonLogger(LogCategory::tamperClock, sink);
    const platform::Logger loader = daemonLogger(LogCategory::policyLoader, sink);
    clock.notice("anchored to the service's time");
    loader.info("policy bundle installed");
    clock.error("clock moved back by 3600 s");

    EXPECT_EQ(sink.messages("tamper-clock"),
              (std::vector<std::string>{"anchored to the service's time", "clock moved back by 3600 s"}));
    for (const auto& line : sink.lines()) EXPECT_EQ(line.subsystem, "com.norvale.vantor.mr");
}

TEST(LogCategories, LoggersWithoutASinkFollowTheDefaultSink) {
    platform::CapturingLogSink sink;
    platform::setDefaultLogSink(&sink);
    const platform::Logger logger = daemonLogger(LogCategory::serviceHost);
    logger.info("started");
    platform::setDefaultLogSink(nullptr);
    EXPECT_EQ(sink.messages("service-host"), (std::vector<std::string>{"started"}));
}

TEST(LogCategories, EveryComponentHasACategoryOfItsOwn) {
    namespace c = LogCategory;
    const std::vector<std::string_view> all = {c::serviceHost,      c::stateSecurity,   c::policyStore,
                                               c::policyLoader,     c::diagnostics,     c::orchestrator,
                                               c::monitoringWorker, c::processEnforcer, c::processInspector,
                                               c::lifecycleWatcher, c::deviceLock,      c::deviceLockFallback,
                                               c::demoStatus,       c::userActivity,    c::seenAccounts,
                                               c::clockState,       c::tamperClock,     c::ipc,
                                               c::ipcHandler,       c::notifications,   c::companionPresence,
                                               c::lumiskXpc,        c::lumisk,          c::lumiskLiveness,
                                               c::remoteSync,       c::vantorEvents};
    EXPECT_EQ(all.size(), 26u);
    EXPECT_EQ(std::set<std::string_view>(all.begin(), all.end()).size(), all.size());
}

}  // namespace
}  // namespace norvale::daemon
