#pragma once
// The colour of the dot beside the connection text in the status window: amber while the agent
// starts or reconnects, green while the daemon answers, red after any failure.

#include <QColor>
#include <QString>

namespace norvale::agent {

// From the model's service status and last error. The status is compared lower-cased by plain
// substring: "error" or "unavailable" is red, then any last error is red, then "start" or "connect"
// is amber, anything else green.
QColor connectionDotColor(const QString& serviceStatus, const QString& lastError);

}  // namespace norvale::agent
