#include "monitoring/code_signers.hpp"

namespace norvale::daemon {

CodeSignatureInspector::CodeSignatureInspector(const platform::CodeSignatureReader& reader) : reader_(reader) {}

std::optional<CodeSignatureInfo> CodeSignatureInspector::inspect(const std::string& executablePath) {
    if (executablePath.empty()) return std::nullopt;
    {
        std::lock_guard lock(lock_);
        if (const auto hit = cache_.find(executablePath); hit != cache_.end()) return hit->second;
    }
    const auto signature = reader_.read(executablePath);
    if (!signature) return std::nullopt;
    // A signature that holds but names nobody gives nothing to trust, so it counts as unsigned.
    const bool namesSigner =
        signature->teamIdentifier || signature->signingIdentifier || signature->leafCertificateSummary;
    const CodeSignatureInfo info{.isSigned = signature->valid && namesSigner,
                                 .teamIdentifier = signature->teamIdentifier,
                                 .signingIdentifier = signature->signingIdentifier,
                                 .authority = signature->leafCertificateSummary};
    std::lock_guard lock(lock_);
    cache_[executablePath] = info;
    return info;
}

}  // namespace norvale::daemon
