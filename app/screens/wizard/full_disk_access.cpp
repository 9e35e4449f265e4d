#include "wizard/full_disk_access.hpp"

#include <string>

#include "shell/workspace.hpp"

namespace norvale::app {

void openFullDiskAccessSettings(Workspace& workspace) {
    workspace.openUrl(std::string(fullDiskAccessSettingsLink), [&workspace](bool opened) {
        if (!opened) workspace.openSettingsApplication();
    });
}

}  // namespace norvale::app
