// norvale-vantor-mr: the root daemon. Everything but the wiring lives in the norvale_daemon library.

#include <memory>
#include <string>
#include <vector>

#include "host/daemon_entry.hpp"
#include "host/interim_service_host.hpp"

int main(int argc, char** argv) {
    using namespace norvale::daemon;
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const DaemonEntry entry{
        .programPath = argc > 0 ? argv[0] : "norvale-vantor-mr",
        .makeServiceHost = [](ServiceHostConfiguration configuration) -> std::unique_ptr<ServiceHosting> {
            return std::make_unique<InterimServiceHost>(std::move(configuration));
        },
    };
    return entry.run(arguments);
}
