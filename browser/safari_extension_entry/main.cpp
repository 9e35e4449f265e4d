// NorvaleLumiskSafariExtension: a stand-in for the browser's extension runtime, which is not found
// here. It reads one extension message (JSON) per line of standard input, hands each to the Safari
// extension's handler as one request, and writes the reply of each, one JSON line on standard
// output, before it reads the next. A line that is not JSON counts as a request without a message.
// It ends with status 0 when its input ends.

#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "norvale/contracts/coding/document.hpp"
#include "safari_extension/safari_web_extension_handler.hpp"

namespace {

using norvale::browser::ExtensionItem;
using Json = norvale::contracts::coding::Json;

// One request with a single input item; its completion is what the driver waits for.
class LineContext final : public norvale::browser::ExtensionContext {
public:
    explicit LineContext(ExtensionItem item) : item_(std::move(item)) {}
    std::vector<ExtensionItem> inputItems() const override { return {item_}; }
    void completeRequest(std::vector<ExtensionItem> items) override { completed_.set_value(std::move(items)); }
    std::future<std::vector<ExtensionItem>> completion() { return completed_.get_future(); }

private:
    ExtensionItem item_;
    std::promise<std::vector<ExtensionItem>> completed_;
};

}  // namespace

int main() {
    const norvale::browser::SafariWebExtensionHandler handler;
    std::ios::sync_with_stdio(false);
    for (std::string line; std::getline(std::cin, line);) {
        ExtensionItem item;
        if (auto message = norvale::contracts::coding::parseJson(line)) {
            item.userInfo = Json{{std::string(norvale::browser::SFExtensionMessageKey), std::move(*message)}};
        }
        auto context = std::make_shared<LineContext>(std::move(item));
        auto completion = context->completion();
        handler.beginRequest(context);
        const auto items = completion.get();
        Json reply = Json::object();
        if (!items.empty() && items.front().userInfo) {
            reply = items.front().userInfo->value(std::string(norvale::browser::SFExtensionMessageKey), Json::object());
        }
        std::cout << norvale::contracts::coding::dumpCompact(reply) << '\n' << std::flush;
    }
    return 0;
}
