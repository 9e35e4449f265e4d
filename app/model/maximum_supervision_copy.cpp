#include "model/maximum_supervision_copy.hpp"

#include <filesystem>
#include <variant>

#include "norvale/contracts/vantor_paths.hpp"

namespace norvale::app::MaximumSupervisionCopy {

namespace {

// The texts name a fixed five minutes, whatever the wait's exact time-out.
constexpr const char* waitMinutes = "5";

std::string withoutAccessNote() {
    return "Everything in Standard Supervision is on. Until " + serviceListName() +
           " has Full Disk Access, Norvale can still close Safari when web safety is off, but cannot turn it back on "
           "by itself.";
}

}  // namespace

std::string serviceListName() {
    return std::filesystem::path(contracts::VantorPaths::serviceBinary).filename().string();
}

std::array<std::string, 3> guidanceSteps() {
    const std::string name = serviceListName();
    return {"In the Full Disk Access list that just opened, click + (macOS may ask for your password).",
            "Choose " + name + " \u2014 Finder is showing it, so you can also drag it into the list.",
            "Make sure the switch next to " + name + " is on. Norvale notices by itself, usually within a few seconds."};
}

std::string waitingStatus(std::optional<bool> lastReport) {
    if (!lastReport) return "Waiting for the Norvale service to check in\u2026";
    if (*lastReport) return "Full Disk Access is on.";
    return "Waiting for Full Disk Access to be switched on for " + serviceListName() + "\u2026";
}

std::string message(const maximum_supervision::Result& result) {
    namespace ms = maximum_supervision;
    if (std::holds_alternative<ms::On>(result)) {
        return "Everything is set. If web safety ever gets switched off in Safari, Norvale turns it back on and lets "
               "your child know why.";
    }
    if (std::holds_alternative<ms::SafeguardsFailed>(result)) {
        return "Norvale could not finish turning on its safeguards, so the Full Disk Access step was not started. "
               "Nothing was skipped silently \u2014 fix what is described here, then choose Try Again.";
    }
    const auto& missing = std::get<ms::OnWithoutSafariRepair>(result).missing;
    if (std::holds_alternative<ms::Skipped>(missing)) {
        return "You finished without the Full Disk Access step. " + withoutAccessNote() +
               " You can do it any time from the last setup step, or choose Try Again.";
    }
    if (std::get<ms::TimedOut>(missing).lastReport) {
        return std::string("Norvale did not see Full Disk Access switched on within ") + waitMinutes + " minutes. " +
               withoutAccessNote() + " Switch it on, then choose Try Again.";
    }
    return std::string("The Norvale service did not check in within ") + waitMinutes +
           " minutes, so Norvale could not confirm Full Disk Access. " + withoutAccessNote() +
           " Check the services below, then choose Try Again.";
}

}  // namespace norvale::app::MaximumSupervisionCopy
