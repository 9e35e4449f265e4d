#include "desktop/session_lock_service.hpp"

#include <QDBusMessage>

#include "desktop/logind_session.hpp"

namespace norvale::agent {

SessionLockService::SessionLockService(QDBusConnection systemBus, platform::ProgramRunner& runner,
                                       std::filesystem::path loginctl)
    : systemBus_(std::move(systemBus)),
      runner_(runner),
      loginctl_(std::move(loginctl)),
      logger_("com.norvale.vantor.em", "lock") {}

bool SessionLockService::lockWorkStation() {
    if (lockViaLogind()) return true;
    logger_.error("logind lock unavailable; falling back to loginctl");
    return lockViaLoginctl();
}

bool SessionLockService::lockViaLogind() {
    if (!systemBus_.isConnected()) return false;
    const auto request = QDBusMessage::createMethodCall(LogindSession::service, LogindSession::callerSessionPath,
                                                        LogindSession::sessionInterface, "Lock");
    const auto reply = systemBus_.call(request, QDBus::Block, static_cast<int>(logindTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    logger_.info("Locked session via logind");
    return true;
}

bool SessionLockService::lockViaLoginctl() {
    const auto end = runner_.run(loginctl_, {"lock-session"}, toolLimit);
    if (!end) {
        logger_.error("loginctl lock-session failed: " + end.error().message);
        return false;
    }
    if (!end->succeeded()) return false;
    logger_.info("Locked session via loginctl lock-session");
    return true;
}

}  // namespace norvale::agent
