#pragma once
// The one agent of a login session, known by a well-known name on the session bus. The agent serves
// one method, ShowStatusWindow; a later start (an ordinary one, or "--show" from the applications
// menu) calls that method instead of running a second agent, so the child's window comes forward
// wherever the child asked for it.
//
// Any program of the session may take the name, so the name alone proves nothing: a start defers,
// and "--show" calls, only an agent that SessionAgentIdentity recognises among the name's owner and
// those waiting for it, and calls it by its own connection's name. An agent that finds the name
// held by anything else runs all the same, serving the method under its own connection while it
// waits for the name.

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/session_agent_identity.hpp"

namespace norvale::agent {

namespace SessionAgentBus {
inline constexpr std::string_view serviceName = "com.norvale.vantor.em";
inline constexpr std::string_view objectPath = "/com/norvale/vantor/em";
inline constexpr std::string_view interfaceName = "com.norvale.vantor.em";
inline constexpr std::string_view showMethod = "ShowStatusWindow";
// How long a start waits for the running agent to answer.
inline constexpr std::chrono::milliseconds answerTimeout{5000};
}  // namespace SessionAgentBus

// What became of an agent's claim on the name.
enum class SessionAgentClaim {
    owned,           // this agent owns the name and serves the method
    heldElsewhere,   // another agent of this session owns the name or waits for it ahead of this one
    heldByStranger,  // something that is not the agent owns it: this agent serves the method under
                     // its own connection and takes the name when the holder lets go
    noBus,           // no session bus to claim it on, or the bus would not say
};

// Main thread only.
class SessionAgentName final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvale.vantor.em")

public:
    // Claims nothing yet. `identity` must outlive this object. `showWindow` runs on the main thread
    // for every call of the method.
    SessionAgentName(QDBusConnection bus, const SessionAgentIdentity& identity, std::function<void()> showWindow,
                     QObject* parent = nullptr);
    // Lets go of the name (or of the place in its queue) and of the object.
    ~SessionAgentName() override;

    SessionAgentName(const SessionAgentName&) = delete;
    SessionAgentName& operator=(const SessionAgentName&) = delete;

    // Takes the name, or a place in its queue behind its owner (the owner is never replaced), and
    // serves the method from then on; then tells whether an agent of this session comes first.
    // Claiming again gives the first answer.
    SessionAgentClaim claim();

    // Who holds the name, as the log gives it, after a claim that found it `heldByStranger`.
    const std::string& stranger() const { return stranger_; }

public slots:
    // The method on the bus, served from the claim on.
    Q_SCRIPTABLE void ShowStatusWindow();

private:
    void letGo();

    QDBusConnection bus_;
    const SessionAgentIdentity& identity_;
    std::function<void()> showWindow_;
    std::optional<SessionAgentClaim> claimed_;
    std::string stranger_;
};

// Asks the session's running agent on `bus`, as `identity` recognises it, to show its status window,
// waiting at most `timeout`. Never starts an agent and never asks a program it does not recognise.
// None when it did; else why not, in words for the console.
std::optional<std::string> askRunningAgentToShow(QDBusConnection bus, const SessionAgentIdentity& identity,
                                                 std::chrono::milliseconds timeout = SessionAgentBus::answerTimeout);

}  // namespace norvale::agent
