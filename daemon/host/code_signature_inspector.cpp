#include "host/code_signature_inspector.hpp"

namespace norvale::daemon {

CodeSignatureInspector::CodeSignatureInspector(const platform::CodeSignatureReader* reader)
    : reader_(reader != nullptr ? *reader : systemReader_) {}

std::optional<CodeSignatureInfo> CodeSignatureInspector::inspect(const std::string& executablePath) {
    if (executablePath.empty()) return std::nullopt;
    {
        std::lock_guard lock(lock_);
        if (const auto hit = cache_.find(executablePath); hit != cache_.end()) return hit->second;
    }
    const auto signature = reader_.read(executablePath);
    if (!signature) return std::nullopt;
    CodeSignatureInfo info{.isSigned = false,
                           .teamIdentifier = signature->teamIdentifier,
                           .signingIdentifier = signature->signingIdentifier,
                           .authority = signature->leafCertificateSummary};
    info.isSigned = signature->valid && (info.teamIdentifier || info.signingIdentifier || info.authority);
    std::lock_guard lock(lock_);
    cache_[executablePath] = info;
    return info;
}

}  // namespace norvale::daemon
