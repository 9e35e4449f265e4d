#include "policy_host/policy_core_error.hpp"

namespace norvale::daemon {

std::string PolicyCoreError::description() const {
    std::string text = "[" + errorCode + "] " + message;
    if (returnCode) text += " rc=" + std::to_string(*returnCode);
    if (retryable) text += " retryable";
    return text;
}

PolicyCoreError PolicyCoreError::fromCoding(const contracts::coding::CodingError& error) {
    return PolicyCoreError{.message = error.message, .errorCode = std::string(error.code())};
}

}  // namespace norvale::daemon
