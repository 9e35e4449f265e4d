#pragma once
// Lock edges from logind: the changes of LockedHint on the agent's own session.

#include <chrono>
#include <functional>
#include <string_view>

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "desktop/session_lock_edges.hpp"
#include "norvale/platform/system_log.hpp"

namespace norvale::agent {

class LogindLockEdgeSource final : public QObject, public SessionLockEdgeSource {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds callTimeout{2000};

    explicit LogindLockEdgeSource(QDBusConnection systemBus, std::chrono::milliseconds timeout = callTimeout,
                                  QObject* parent = nullptr);
    ~LogindLockEdgeSource() override;

    // Finds the session's own object (its Id through ".../session/auto", then GetSession) and
    // listens to its PropertiesChanged; blocks for at most two bus time-outs.
    bool startWatching(std::function<void(std::string_view edge)> onEdge) override;

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

private:
    QString resolveSessionPath();

    QDBusConnection systemBus_;
    std::chrono::milliseconds timeout_;
    QString sessionPath_;
    std::function<void(std::string_view)> onEdge_;
    platform::Logger logger_;
};

}  // namespace norvale::agent
