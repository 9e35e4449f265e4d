#include "cloud/remote_child_binding_lookup.hpp"

#include "cloud/loose_json_reading.hpp"
#include "norvale/contracts/unicode_text.hpp"

namespace norvale::daemon::RemoteChildBindingLookup {

std::optional<std::string> childId(std::string_view subject, const std::optional<std::string>& bundle) {
    if (!bundle) return std::nullopt;
    const auto document = LooseJson::Json::parse(*bundle, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const LooseJson::Json* bindings = LooseJson::array(document, "child_bindings");
    if (bindings == nullptr) return std::nullopt;

    for (const auto& binding : *bindings) {
        const std::string* userSid = LooseJson::text(binding, "user_sid");
        if (userSid == nullptr || contracts::UnicodeText::trimmed(*userSid) != subject) continue;
        const std::string* child = LooseJson::text(binding, "child_id");
        if (child == nullptr || child->empty()) continue;
        return *child;
    }
    return std::nullopt;
}

}  // namespace norvale::daemon::RemoteChildBindingLookup
