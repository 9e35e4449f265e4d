// norvale-vantor-mac-nmh: the native-messaging host that Chromium-family browsers start for the
// web-filter extension.

#include <unistd.h>

#include <string>
#include <vector>

#include "native_host/native_host_process.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    // The system log keeps debug lines (the hosts a child visits) out.
    return norvale::browser::runNativeHostProcess(norvale::browser::NativeHostProcessSettings::fromProcess(arguments),
                                                  NORVALE_NMH_VERSION, norvale::platform::systemLogSink(), STDIN_FILENO,
                                                  STDOUT_FILENO);
}
