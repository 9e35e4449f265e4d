#include "windows/connection_dot.hpp"

#include "windows/visual_style.hpp"

namespace norvale::agent {

QColor connectionDotColor(const QString& serviceStatus, const QString& lastError) {
    const QString status = serviceStatus.toLower();
    if (status.contains(QStringLiteral("error")) || status.contains(QStringLiteral("unavailable"))) {
        return BrandTheme::red();
    }
    if (!lastError.isEmpty()) return BrandTheme::red();
    // "Starting…" before the first answer; a status that reads as connecting or disconnected.
    if (status.contains(QStringLiteral("start")) || status.contains(QStringLiteral("connect"))) {
        return BrandTheme::amber();
    }
    return BrandTheme::green();
}

}  // namespace norvale::agent
