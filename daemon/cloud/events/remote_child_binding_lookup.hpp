#pragma once
// Which of the service's children a local account is, as the cached policy bundle says: the
// "child_id" of the bundle's first "child_bindings" entry for the account that carries one.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::daemon::RemoteChildBindingLookup {

// The child id bound to `subject` in the raw policy `bundle`; none without a bundle, for a bundle
// that is no JSON object or has no "child_bindings" array, and when no entry fits. An entry fits
// when its "user_sid", trimmed of white space, equals `subject` exactly (the subject itself is
// taken as given: no trimming, no case folding, no canonical uid) and its "child_id" is a
// non-empty text, which comes back unchanged. Entries of any other shape are passed over, so a
// later entry still counts when an earlier one for the same account has no usable child id.
std::optional<std::string> childId(std::string_view subject, const std::optional<std::string>& bundle);

}  // namespace norvale::daemon::RemoteChildBindingLookup
