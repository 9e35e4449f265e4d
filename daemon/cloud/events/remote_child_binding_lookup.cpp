#include "cloud/events/remote_child_binding_lookup.hpp"

#include "cloud/connection/loose_json_reading.hpp"
#include "cloud/events/remote_request_decisions.hpp"

namespace norvale::daemon::RemoteChildBindingLookup {

std::optional<std::string> childId(std::string_view subject, const std::optional<std::string>& bundle) {
    if (!bundle) return std::nullopt;
    const auto document = LooseJson::Json::parse(*bundle, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;

    // The bindings reader keeps only entries with a child id and a non-blank, trimmed account, so
    // the first one for the subject is the one to use.
    for (const RemoteChildBinding& binding : RemoteChildBinding::parse(LooseJson::member(document, "child_bindings"))) {
        if (binding.subjectPlatformId == subject) return binding.childId;
    }
    return std::nullopt;
}

}  // namespace norvale::daemon::RemoteChildBindingLookup
