// norvale-vantor-mac-nmh: the native-messaging host that Chromium-family browsers start for the
// web-filter extension.

#include <unistd.h>

#include <string>
#include <vector>

#include "native_host/level_filter_log_sink.hpp"
#include "native_host/native_host_process.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    norvale::browser::LevelFilterLogSink sink(norvale::platform::systemLogSink(), norvale::platform::LogLevel::info);
    return norvale::browser::runNativeHostProcess(norvale::browser::NativeHostProcessSettings::fromProcess(arguments),
                                                  NORVALE_NMH_VERSION, sink, STDIN_FILENO, STDOUT_FILENO);
}
