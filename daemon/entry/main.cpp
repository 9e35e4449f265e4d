// norvale-vantor-mr: the root daemon. Everything but the wiring lives in the norvale_daemon library.

#include <memory>
#include <string>
#include <vector>

#include "entry/daemon_entry.hpp"
#include "service/service_host.hpp"
#ifdef NORVALE_DAEMON_TEST_HOOKS
#include "service/service_host_test_hooks.hpp"
#endif

int main(int argc, char** argv) {
    using namespace norvale::daemon;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const DaemonEntry entry{
        .programPath = argc > 0 ? argv[0] : "norvale-vantor-mr",
        .makeServiceHost = [](ServiceHostConfiguration configuration) -> std::unique_ptr<ServiceHosting> {
            ServiceHost::Dependencies dependencies;
#ifdef NORVALE_DAEMON_TEST_HOOKS
            static HangingOrchestrator hanging;
            applyServiceHostTestHooks(HostEnvironment::system(), dependencies, hanging);
#endif
            return std::make_unique<ServiceHost>(std::move(configuration), std::move(dependencies));
        },
    };
    return entry.run(arguments);
}
