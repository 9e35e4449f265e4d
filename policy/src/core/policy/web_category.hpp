#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/policy_state.hpp"

namespace norvale::policy {

// The category the subject's policy gives a web domain: of the listed domains that are the trimmed
// domain or one of its parent domains ("example.com" for "www.example.com"), the longest. Byte
// comparison: pass an ASCII-lowercased domain. None for a blank domain or when no listed one applies.
std::optional<std::string> resolve_web_category(const PolicyState& state, std::string_view subject,
                                                std::string_view domain);

}  // namespace norvale::policy
