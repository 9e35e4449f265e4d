#pragma once
// Engine operations whose work is not in this build answer with this error. Each such operation
// still runs every check that precedes its work, so its callers see the same refusals as they will
// once the work is done, and a valid request fails visibly instead of receiving a made-up result.

#include <string_view>

#include "core/error.hpp"

namespace norvale::policy {

// "internal_error" / "operation not available in this build: <operation>".
Error operation_not_available(std::string_view operation);

}  // namespace norvale::policy
