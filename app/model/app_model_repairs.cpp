// The model's repairs: the menu's "Run Repair All", the dashboard's repair page and the findings'
// repairs each come down to one run of the root helper with a verb of its own.

#include <expected>
#include <string>
#include <utility>

#include "model/app_model.hpp"

namespace norvale::app {

void AppModel::runSetupRepair() {
    // Said before the run starts: the administrator prompt may take a while to be answered.
    statusMessage.set("Running privileged repair\u2026");
    runRepair("repair-all", "Repair completed.");
}

void AppModel::installDaemon() { runRepair("install-daemon", "Daemon installed."); }

void AppModel::installEmAgent() { runRepair("install-em-agent", "EM agent installed for current user."); }

void AppModel::runRepair(std::string verb, std::string successText) {
    background().runFor(
        [helper = services_.helper, verb = std::move(verb)] { return helper.run({verb}); },
        [this, successText = std::move(successText)](std::expected<std::string, HelperError> ran) {
            // Repairs may overlap; whichever ends last has the last word in statusMessage.
            if (!ran) {
                // The health report stays as it was: a failed repair changed nothing worth re-reading.
                statusMessage.set(ran.error().description());
                repairEnded(true);
                return;
            }
            statusMessage.set(successText);
            refreshHealth();
            repairEnded(false);
        });
}

}  // namespace norvale::app
