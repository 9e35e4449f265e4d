#include "core/engine/not_available.hpp"

#include <string>

namespace norvale::policy {

Error operation_not_available(std::string_view operation) {
    return Error::make(error_code::internal_error,
                       "operation not available in this build: " + std::string(operation));
}

}  // namespace norvale::policy
