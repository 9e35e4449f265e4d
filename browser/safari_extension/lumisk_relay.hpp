#pragma once
// The Safari extension's relay: turns one message of the extension into a companion request, sends
// it to the daemon through a client, and answers with the daemon's verdicts as the extension's
// reply {"messages": [verdict frame, ...]}. It keeps nothing between requests, so any number may
// run at once.

#include <functional>
#include <string_view>

#include "norvale/contracts/coding/document.hpp"
#include "norvale/platform/system_log.hpp"
#include "safari_extension/lumisk_mr_client.hpp"

namespace norvale::browser {

enum class LumiskRelayOutcome {
    ignored,        // no request could be built or encoded; nothing was sent
    delivered,      // the daemon answered with a response that decoded
    mrUnreachable,  // no answer
    undecodable,    // an answer came that is not a companion response
};

// "ignored", "delivered", "mrUnreachable", "undecodable".
std::string_view rawValue(LumiskRelayOutcome outcome);

class LumiskRelay {
public:
    static constexpr std::string_view logSubsystem = "com.norvale.lumisk.safari";
    static constexpr std::string_view logCategory = "relay";
    // The browser of frames that name none.
    static constexpr std::string_view browser = "safari";

    using Completion = std::function<void(contracts::coding::Json reply, LumiskRelayOutcome outcome)>;

    // `client` (and `sink`, the default sink when null) must outlive the relay.
    explicit LumiskRelay(LumiskMRClient& client, platform::LogSink* sink = nullptr);

    // The relay of the extension process, made on first use over the daemon's service with the
    // extension's time-out, in the folder NORVALE_VANTOR_SOCKET names (else the default's).
    static LumiskRelay& shared();

    // Relays `frame` (null when the extension sent no message). `completion` runs exactly once:
    // at once on this thread when nothing is sent (ignored), else on the client's thread.
    void relay(const contracts::coding::Json& frame, Completion completion) const;

private:
    LumiskMRClient& client_;
    const platform::Logger logger_;
};

}  // namespace norvale::browser
