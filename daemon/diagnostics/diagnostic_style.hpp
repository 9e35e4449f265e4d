#pragma once

#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {

// The JSON rules of the diagnostic log's records: field names written as snake_case keys, every
// instant as the diagnostic timestamp (UTC, three fraction digits), absent optionals left out.
inline constexpr contracts::coding::Style diagnosticStyle{.keys = contracts::coding::KeyForm::snakeCase, .timestampFractionDigits = 3};

}  // namespace norvale::daemon
