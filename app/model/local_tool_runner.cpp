#include "model/local_tool_runner.hpp"

#include "model/lossy_utf8.hpp"
#include "norvale/platform/captured_program_run.hpp"

namespace norvale::app::ParentHandoffService {

ToolRun runTool(const std::string& path, const std::vector<std::string>& arguments) {
    const auto ran = platform::runCapturingOutput(path, arguments);
    if (!ran) return {-1, ran.error().message};
    std::int32_t status = -1;
    if (ran->end.exitStatus) status = *ran->end.exitStatus;
    else if (ran->end.signal) status = 128 + *ran->end.signal;
    return {status, decodedUtf8(ran->output)};
}

bool currentUserHasSecureToken(std::string_view) { return false; }

}  // namespace norvale::app::ParentHandoffService
