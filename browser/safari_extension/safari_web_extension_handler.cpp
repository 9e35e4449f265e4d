#include "safari_extension/safari_web_extension_handler.hpp"

#include <string>

namespace norvale::browser {

void SafariWebExtensionHandler::beginRequest(std::shared_ptr<ExtensionContext> context) const {
    using Json = contracts::coding::Json;
    Json message;  // null: no message
    const auto items = context->inputItems();
    if (!items.empty() && items.front().userInfo && items.front().userInfo->is_object()) {
        const Json& userInfo = *items.front().userInfo;
        if (const auto found = userInfo.find(std::string(SFExtensionMessageKey)); found != userInfo.end()) {
            message = *found;
        }
    }
    relay_.relay(message, [context](Json reply, LumiskRelayOutcome) {
        ExtensionItem item{.userInfo = Json{{std::string(SFExtensionMessageKey), std::move(reply)}}};
        context->completeRequest({std::move(item)});
    });
}

}  // namespace norvale::browser
