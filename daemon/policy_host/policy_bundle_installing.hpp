#pragma once
// Handing a policy bundle to the policy engine: what the local policy loader needs of the policy
// core host, which implements it.

#include <expected>
#include <string>
#include <string_view>

namespace norvale::daemon {

// Why the engine does not run under a bundle: a stable snake_case code and a readable message.
struct PolicyBundleInstallError {
    std::string code;
    std::string message;
};

class PolicyBundleInstalling {
public:
    virtual ~PolicyBundleInstalling() = default;

    // Hands `bundle` unchanged to the engine as its new policy, creating the engine first when there
    // is none yet. Success means the engine now runs under that bundle; a failure leaves the policy
    // it ran under before.
    virtual std::expected<void, PolicyBundleInstallError> installPolicyBundle(std::string_view bundle) = 0;
};

}  // namespace norvale::daemon
