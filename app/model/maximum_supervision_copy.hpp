#pragma once
// What the Maximum Supervision card and status view say: the guidance steps, the waiting line and
// the closing text of each result.

#include <array>
#include <optional>
#include <string>

#include "model/maximum_supervision_phase.hpp"

namespace norvale::app::MaximumSupervisionCopy {

// The name under which the service is listed where the access is granted: the file name of its
// program.
std::string serviceListName();

// The three steps shown while waiting, in order.
std::array<std::string, 3> guidanceSteps();

// The line under the steps, from the service's last fresh report (none: it has not reported yet).
std::string waitingStatus(std::optional<bool> lastReport);

// The closing text of a finished flow.
std::string message(const maximum_supervision::Result& result);

}  // namespace norvale::app::MaximumSupervisionCopy
