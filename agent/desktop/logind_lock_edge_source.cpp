#include "desktop/logind_lock_edge_source.hpp"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include "desktop/logind_session.hpp"
#include "norvale/contracts/companion_request_records.hpp"

namespace norvale::agent {

LogindLockEdgeSource::LogindLockEdgeSource(QDBusConnection systemBus, std::chrono::milliseconds timeout,
                                           QObject* parent)
    : QObject(parent),
      systemBus_(std::move(systemBus)),
      timeout_(timeout),
      logger_("com.norvale.vantor.em", "lock") {}

LogindLockEdgeSource::~LogindLockEdgeSource() {
    if (sessionPath_.isEmpty()) return;
    systemBus_.disconnect(LogindSession::service, sessionPath_, LogindSession::propertiesInterface,
                          "PropertiesChanged", this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

QString LogindLockEdgeSource::resolveSessionPath() {
    auto idRequest = QDBusMessage::createMethodCall(LogindSession::service, LogindSession::callerSessionPath,
                                                    LogindSession::propertiesInterface, "Get");
    idRequest << QString(LogindSession::sessionInterface) << QString("Id");
    const auto idReply = systemBus_.call(idRequest, QDBus::Block, static_cast<int>(timeout_.count()));
    if (idReply.type() != QDBusMessage::ReplyMessage || idReply.arguments().isEmpty()) {
        logger_.error("Cannot read the login session: " + idReply.errorMessage().toStdString());
        return {};
    }
    const QString id = idReply.arguments().first().value<QDBusVariant>().variant().toString();

    auto pathRequest = QDBusMessage::createMethodCall(LogindSession::service, LogindSession::managerPath,
                                                      LogindSession::managerInterface, "GetSession");
    pathRequest << id;
    const auto pathReply = systemBus_.call(pathRequest, QDBus::Block, static_cast<int>(timeout_.count()));
    if (pathReply.type() != QDBusMessage::ReplyMessage || pathReply.arguments().isEmpty()) {
        logger_.error("Cannot find login session " + id.toStdString() + ": " + pathReply.errorMessage().toStdString());
        return {};
    }
    return pathReply.arguments().first().value<QDBusObjectPath>().path();
}

bool LogindLockEdgeSource::startWatching(std::function<void(std::string_view edge)> onEdge) {
    if (!sessionPath_.isEmpty()) {
        onEdge_ = std::move(onEdge);
        return true;
    }
    if (!systemBus_.isConnected()) return false;
    const QString path = resolveSessionPath();
    if (path.isEmpty()) return false;
    // Only logind itself can reach the slot: the bus filters on the owner of its name.
    if (!systemBus_.connect(LogindSession::service, path, LogindSession::propertiesInterface, "PropertiesChanged",
                            this, SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)))) {
        logger_.error("Cannot watch login session " + path.toStdString());
        return false;
    }
    sessionPath_ = path;
    onEdge_ = std::move(onEdge);
    return true;
}

void LogindLockEdgeSource::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                               const QStringList&) {
    if (interface != LogindSession::sessionInterface || !onEdge_) return;
    const auto locked = changed.find("LockedHint");
    if (locked == changed.end() || locked->metaType() != QMetaType::fromType<bool>()) return;
    onEdge_(locked->toBool() ? contracts::CompanionSessionLockEdge::locked
                             : contracts::CompanionSessionLockEdge::unlocked);
}

}  // namespace norvale::agent
