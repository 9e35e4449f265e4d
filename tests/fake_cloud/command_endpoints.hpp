#pragma once
// The fake service's parent commands for one machine:
// - GET "v1/devices/{id}/commands?limit=<n>" answers {"commands": [...]} with the first n commands of
//   the queue a test fills (n from 1 to 100; any other limit is answered 400);
// - POST "v1/devices/{id}/commands/{commandId}/ack" records the body and takes the command with
//   that id (the path segment decoded) off the queue; it answers 204, or 404 for an id not queued.
// A test can put in the answer to each next fetch or acknowledgement; the request is recorded all
// the same, and the command leaves the queue only when its acknowledgement is answered with a 2xx.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_cloud_service.hpp"

namespace norvale::fake_cloud {

class CommandEndpoints {
public:
    static constexpr std::string_view listPattern = "v1/devices/{id}/commands";
    static constexpr std::string_view ackPattern = "v1/devices/{id}/commands/{commandId}/ack";

    struct Fetch {
        std::string deviceId;  // the path's segment, as sent (percent-encoded)
        std::string limit;     // the query's "limit" value as sent; empty without one
        long status = 0;       // 0 when the connection was dropped or hung
    };

    struct Ack {
        std::string deviceId;     // as sent
        std::string commandId;    // decoded
        std::string rawCommandId; // as sent
        nlohmann::json body;      // null when the body is no JSON
        long status = 0;          // 0 when the connection was dropped or hung
    };

    // Adds both routes to `service`; they keep working (and recording) after this object goes.
    explicit CommandEndpoints(FakeCloudService& service);

    // Appends a command (any JSON value: the queue serves it as it is) to the queue.
    void enqueue(nlohmann::json command);
    // True while a command waits for its acknowledgement: what the service's sync check reports.
    bool pending() const;
    std::vector<nlohmann::json> queued() const;

    // The next fetch / acknowledgement not yet answered gets `behaviour` (none: the usual answer).
    void answerNextFetch(std::optional<Behaviour> behaviour);
    void answerNextAck(std::optional<Behaviour> behaviour);

    std::vector<Fetch> fetches() const;
    std::vector<Ack> acks() const;

    // "%20" and the like decoded; a malformed escape is kept as it is.
    static std::string decodedSegment(std::string_view segment);

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<nlohmann::json> queue;
        std::deque<std::optional<Behaviour>> scriptedFetches;
        std::deque<std::optional<Behaviour>> scriptedAcks;
        std::vector<Fetch> fetches;
        std::vector<Ack> acks;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace norvale::fake_cloud
