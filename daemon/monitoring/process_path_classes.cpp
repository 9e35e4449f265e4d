#include "monitoring/process_path_classes.hpp"

namespace norvale::daemon {

std::string standardizedPath(std::string_view path) { return std::string(path); }

bool isOsComponent(const std::optional<std::string>&, bool) { return false; }

bool isTrustedInstallLocation(const std::optional<std::string>&, bool) { return false; }

OwnProcessRoots::OwnProcessRoots(const MonitoringOptions&) {}

bool OwnProcessRoots::isVantorOwn(const std::optional<std::string>&, bool) const { return false; }

bool coreMatchedNoAppRule(const std::optional<std::string>&) { return false; }

}  // namespace norvale::daemon
