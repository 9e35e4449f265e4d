#include "desktop/session_agent_name.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>

#include "core/qt_text.hpp"

namespace norvale::agent {

namespace {

// Who stands in line for the name: the connections that own it or wait for it, the owner first.
struct NameLine {
    bool ownerIsThisConnection = false;
    std::optional<QString> agent;  // the first recognised agent other than this connection
    std::string stranger;          // the first other connection that is not one, for the log
};

// None when the bus would not say.
std::optional<NameLine> lineFor(QDBusConnection& bus, const SessionAgentIdentity& identity) {
    QDBusConnectionInterface* busInterface = bus.interface();
    if (busInterface == nullptr) return std::nullopt;
    const QDBusReply<QStringList> owners =
        busInterface->call(QStringLiteral("ListQueuedOwners"), qtText(SessionAgentBus::serviceName));
    if (!owners.isValid() && owners.error().name() != QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")) {
        return std::nullopt;
    }
    NameLine line;
    const QStringList connections = owners.isValid() ? owners.value() : QStringList();
    line.ownerIsThisConnection = !connections.isEmpty() && connections.front() == bus.baseService();
    for (const QString& connection : connections) {
        if (connection == bus.baseService()) continue;
        const QDBusReply<uint> pid = busInterface->servicePid(connection);
        const QDBusReply<uint> uid = busInterface->serviceUid(connection);
        if (!pid.isValid() || !uid.isValid()) {
            if (line.stranger.empty()) line.stranger = "connection " + connection.toStdString() + " of no known process";
            continue;
        }
        if (identity.recognises(static_cast<pid_t>(pid.value()), uid.value())) {
            line.agent = connection;
            return line;
        }
        if (line.stranger.empty()) line.stranger = identity.describe(static_cast<pid_t>(pid.value()), uid.value());
    }
    return line;
}

}  // namespace

SessionAgentName::SessionAgentName(QDBusConnection bus, const SessionAgentIdentity& identity,
                                   std::function<void()> showWindow, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), identity_(identity), showWindow_(std::move(showWindow)) {}

SessionAgentName::~SessionAgentName() {
    if (claimed_) letGo();
}

void SessionAgentName::letGo() {
    bus_.unregisterService(qtText(SessionAgentBus::serviceName));
    bus_.unregisterObject(qtText(SessionAgentBus::objectPath));
}

SessionAgentClaim SessionAgentName::claim() {
    if (claimed_) return *claimed_;
    QDBusConnectionInterface* busInterface = bus_.isConnected() ? bus_.interface() : nullptr;
    if (busInterface == nullptr) return SessionAgentClaim::noBus;
    // The object first, so that a call arriving the moment the name is ours finds it.
    if (!bus_.registerObject(qtText(SessionAgentBus::objectPath), this, QDBusConnection::ExportScriptableSlots)) {
        return SessionAgentClaim::noBus;
    }
    // A place in the queue rather than none: of agents starting together, the one ahead wins, and
    // one that runs beside a stranger takes the name once the stranger lets go of it.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = busInterface->registerService(
        qtText(SessionAgentBus::serviceName), QDBusConnectionInterface::QueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
        bus_.unregisterObject(qtText(SessionAgentBus::objectPath));
        return SessionAgentClaim::noBus;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) return *(claimed_ = SessionAgentClaim::owned);

    const auto line = lineFor(bus_, identity_);
    if (line && line->ownerIsThisConnection) return *(claimed_ = SessionAgentClaim::owned);
    if (line && line->agent) return *(claimed_ = SessionAgentClaim::heldElsewhere);
    stranger_ = line && !line->stranger.empty() ? line->stranger : std::string("a holder the bus would not name");
    return *(claimed_ = SessionAgentClaim::heldByStranger);
}

void SessionAgentName::ShowStatusWindow() {
    if (claimed_ && showWindow_) showWindow_();
}

std::optional<std::string> askRunningAgentToShow(QDBusConnection bus, const SessionAgentIdentity& identity,
                                                 std::chrono::milliseconds timeout) {
    if (!bus.isConnected()) return "there is no session bus: " + bus.lastError().message().toStdString();
    const auto line = lineFor(bus, identity);
    if (!line) return "the session bus would not say who holds " + std::string(SessionAgentBus::serviceName);
    if (!line->agent) {
        if (line->stranger.empty()) return std::string("no agent runs in this session");
        return "no agent runs in this session (its name is held by " + line->stranger + ", which is not the agent)";
    }
    // By the agent's own connection: the name may change hands in the meantime.
    auto call = QDBusMessage::createMethodCall(*line->agent, qtText(SessionAgentBus::objectPath),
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
