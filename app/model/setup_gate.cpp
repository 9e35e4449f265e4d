#include "model/setup_gate.hpp"

namespace norvale::app::SetupGate {

bool isPaired(bool remoteEnabled, std::string_view remoteDeviceId) {
    // Spaces, tabs and line ends only: an id read back from a file may carry a trailing newline.
    return remoteEnabled && remoteDeviceId.find_first_not_of(" \t\n\v\f\r") != std::string_view::npos;
}

}  // namespace norvale::app::SetupGate
