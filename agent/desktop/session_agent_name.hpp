#pragma once
// The one agent of a login session, known by a well-known name on the session bus. The agent that
// owns the name serves one method on it, ShowStatusWindow; a later start (an ordinary one, or
// "--show" from the applications menu) calls that method instead of running a second agent, so the
// child's window comes forward wherever the child asked for it.

#include <QDBusConnection>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
    owned,          // this agent owns the name and serves the method
    heldElsewhere,  // another agent owns it
    noBus,          // no session bus to claim it on, or the bus would not say
};

// Main thread only.
class SessionAgentName final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.norvale.vantor.em")

public:
    // Claims nothing yet. `showWindow` runs on the main thread for every call of the method.
    SessionAgentName(QDBusConnection bus, std::function<void()> showWindow, QObject* parent = nullptr);
    // Lets go of the name and the object, when owned.
    ~SessionAgentName() override;

    SessionAgentName(const SessionAgentName&) = delete;
    SessionAgentName& operator=(const SessionAgentName&) = delete;

    // Takes the name unless another connection holds it; the name is never queued for nor taken over.
    SessionAgentClaim claim();

public slots:
    // The method on the bus. Only an owner serves it.
    Q_SCRIPTABLE void ShowStatusWindow();

private:
    QDBusConnection bus_;
    std::function<void()> showWindow_;
    bool owned_ = false;
};

// Asks the agent that owns the name on `bus` to show its status window, waiting at most `timeout`.
// Never starts an agent. None when it did; else why not, in words for the console.
std::optional<std::string> askRunningAgentToShow(QDBusConnection bus,
                                                 std::chrono::milliseconds timeout = SessionAgentBus::answerTimeout);

}  // namespace norvale::agent
