#pragma once
// The native side of the Safari web extension. The extension's runtime hands each message of the
// extension's script to the handler as one request with its input items; the handler relays the
// message and completes the request with exactly one item that carries the reply. Here no browser
// starts the handler: NorvaleLumiskSafariExtension drives it, one message per line.

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "norvale/contracts/coding/document.hpp"
#include "safari_extension/lumisk_relay.hpp"

namespace norvale::browser {

// The key of the extension's message in an item's user info.
inline constexpr std::string_view SFExtensionMessageKey = "message";

// One item of a request or of its completion.
struct ExtensionItem {
    std::optional<contracts::coding::Json> userInfo{};  // a dictionary, when the item has one
};

// One request of the extension, as its runtime presents it.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    virtual std::vector<ExtensionItem> inputItems() const = 0;
    // Ends the request with `items`; called once per request.
    virtual void completeRequest(std::vector<ExtensionItem> items) = 0;
};

class SafariWebExtensionHandler {
public:
    // `relay` must outlive every request begun.
    explicit SafariWebExtensionHandler(const LumiskRelay& relay = LumiskRelay::shared()) : relay_(relay) {}

    // Relays the message of the first input item (none when there is no item, no user info, or no
    // message in it) and returns at once; the request is completed later with one item whose user
    // info maps SFExtensionMessageKey to the reply, whatever happened.
    void beginRequest(std::shared_ptr<ExtensionContext> context) const;

private:
    const LumiskRelay& relay_;
};

}  // namespace norvale::browser
