#pragma once

#include "doc/record.hpp"

namespace norvale::policy {

// Where a child's request for more time stands, and what a parent's decision says.
enum class TimeExtensionRequestStatus { pending, granted, denied };

constexpr auto describe_enum(TimeExtensionRequestStatus) {
    using S = TimeExtensionRequestStatus;
    return doc::enumeration<S>("TimeExtensionRequestStatus",
                               {{S::pending, "pending"}, {S::granted, "granted"}, {S::denied, "denied"}});
}

}  // namespace norvale::policy
