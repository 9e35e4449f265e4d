#pragma once
// Where the Safari extension's relay sends its requests: one companion request in, the daemon's
// reply bytes or none out.

#include <functional>
#include <optional>
#include <string>

namespace norvale::browser {

class LumiskMRClient {
public:
    // Receives the reply bytes, or none when no reply came.
    using Completion = std::function<void(std::optional<std::string> reply)>;

    virtual ~LumiskMRClient() = default;
    // Sends `requestJSON` and returns at once; `completion` runs exactly once, on any thread.
    virtual void send(std::string requestJSON, Completion completion) = 0;
};

}  // namespace norvale::browser
