#include "desktop/logind_session_activity_probe.hpp"

#include <algorithm>
#include <climits>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QVariantMap>

#include "desktop/logind_session.hpp"

namespace norvale::agent {

LogindSessionActivityProbe::LogindSessionActivityProbe(QDBusConnection systemBus, const platform::WallClock& clock,
                                                       std::chrono::milliseconds timeout)
    : systemBus_(std::move(systemBus)), clock_(clock), timeout_(timeout) {}

std::optional<double> LogindSessionActivityProbe::idleDuration() {
    if (!systemBus_.isConnected()) return std::nullopt;
    auto request = QDBusMessage::createMethodCall(LogindSession::service, LogindSession::callerSessionPath,
                                                  LogindSession::propertiesInterface, "GetAll");
    request << QString(LogindSession::sessionInterface);
    const auto reply = systemBus_.call(request, QDBus::Block, static_cast<int>(timeout_.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const auto first = reply.arguments().first();
    if (first.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const auto properties = qdbus_cast<QVariantMap>(first.value<QDBusArgument>());

    const auto idle = properties.value("IdleHint");
    if (idle.metaType() != QMetaType::fromType<bool>()) return std::nullopt;
    if (!idle.toBool()) return 0.0;
    const auto since = properties.value("IdleSinceHint");
    if (since.metaType() != QMetaType::fromType<qulonglong>() || since.toULongLong() == 0) return std::nullopt;

    // IdleSinceHint is CLOCK_REALTIME in microseconds.
    const auto now = clock_.now().time_since_epoch().count();
    const auto sinceMicroseconds = static_cast<long long>(std::min<qulonglong>(since.toULongLong(), LLONG_MAX));
    if (now <= sinceMicroseconds) return 0.0;
    return static_cast<double>(now - sinceMicroseconds) / 1e6;
}

}  // namespace norvale::agent
