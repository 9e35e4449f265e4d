#pragma once
// Whether a client of the Safari extension's service satisfies the code-signing requirement set in
// `lumiskClientCodeSigningRequirement`. Linux executables carry no code signature, so the
// machine's own check can never vouch for a client: with a requirement set, every client is
// refused. Tests hand the listener a check of their own.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace norvale::daemon {

// The peer of one connection as the kernel names it.
struct LumiskXPCClientProcess {
    std::uint32_t uid = 0;
    std::optional<pid_t> pid{};                       // absent when the kernel reports none
    std::optional<std::filesystem::path> executable{};  // the peer's /proc/<pid>/exe, read at acceptance
};

class LumiskXPCClientRequirement {
public:
    virtual ~LumiskXPCClientRequirement() = default;
    // True when `client` satisfies `requirement` (trimmed, never empty). Safe from any thread.
    virtual bool isSatisfiedBy(const LumiskXPCClientProcess& client, std::string_view requirement) const = 0;
};

// This machine's check: no signature can be read here, so nothing satisfies a requirement.
class UncheckableClientRequirement final : public LumiskXPCClientRequirement {
public:
    bool isSatisfiedBy(const LumiskXPCClientProcess&, std::string_view) const override { return false; }
};

}  // namespace norvale::daemon
