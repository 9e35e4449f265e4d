#include "desktop/session_agent_name.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include "core/qt_text.hpp"

namespace norvale::agent {

SessionAgentName::SessionAgentName(QDBusConnection bus, std::function<void()> showWindow, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), showWindow_(std::move(showWindow)) {}

SessionAgentName::~SessionAgentName() {
    if (!owned_) return;
    bus_.unregisterService(qtText(SessionAgentBus::serviceName));
    bus_.unregisterObject(qtText(SessionAgentBus::objectPath));
}

SessionAgentClaim SessionAgentName::claim() {
    if (owned_) return SessionAgentClaim::owned;
    QDBusConnectionInterface* busInterface = bus_.isConnected() ? bus_.interface() : nullptr;
    if (busInterface == nullptr) return SessionAgentClaim::noBus;
    // The object first, so that a call arriving the moment the name is ours finds it.
    if (!bus_.registerObject(qtText(SessionAgentBus::objectPath), this, QDBusConnection::ExportScriptableSlots)) {
        return SessionAgentClaim::noBus;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = busInterface->registerService(
        qtText(SessionAgentBus::serviceName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        owned_ = true;
        return SessionAgentClaim::owned;
    }
    bus_.unregisterObject(qtText(SessionAgentBus::objectPath));
    return reply.isValid() ? SessionAgentClaim::heldElsewhere : SessionAgentClaim::noBus;
}

void SessionAgentName::ShowStatusWindow() {
    if (owned_ && showWindow_) showWindow_();
}

std::optional<std::string> askRunningAgentToShow(QDBusConnection bus, std::chrono::milliseconds timeout) {
    if (!bus.isConnected()) return "there is no session bus: " + bus.lastError().message().toStdString();
    auto call = QDBusMessage::createMethodCall(qtText(SessionAgentBus::serviceName), qtText(SessionAgentBus::objectPath),
                                               qtText(SessionAgentBus::interfaceName), qtText(SessionAgentBus::showMethod));
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage) return std::nullopt;
    if (reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") ||
        reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return std::string("no agent runs in this session");
    }
    return "the running agent did not answer: " + reply.errorMessage().toStdString();
}

}  // namespace norvale::agent
