#pragma once
// Who signed an executable on disk: whether its code signature is valid, its team and signing
// identifiers and the name of its signing certificate. A component that judges executables by
// their signer is handed a `SignerInspecting`; the daemon's one is `CodeSignatureInspector`, which
// remembers every answer by path for the life of the process. No component is handed one yet.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "norvale/platform/code_signature.hpp"

namespace norvale::daemon {

struct CodeSignatureInfo {
    bool isSigned = false;  // the signature is valid and names at least one of the three below
    std::optional<std::string> teamIdentifier{};
    std::optional<std::string> signingIdentifier{};
    std::optional<std::string> authority{};  // the subject summary of the leaf certificate

    bool operator==(const CodeSignatureInfo&) const = default;
};

class SignerInspecting {
public:
    virtual ~SignerInspecting() = default;
    // The signer of the executable at `executablePath`; none when it cannot be examined. Never fails.
    virtual std::optional<CodeSignatureInfo> inspect(const std::string& executablePath) = 0;
};

class CodeSignatureInspector final : public SignerInspecting {
public:
    // Reads signatures through `reader` (this system's when null), which must outlive the inspector.
    explicit CodeSignatureInspector(const platform::CodeSignatureReader* reader = nullptr);

    // An empty path gives none at once. A path answered before gives the same answer again, however
    // the file changed since (paths compare as exact text). Otherwise the file is read without the
    // lock held; an answer is kept, and none is not, so the next call reads again. Safe from any
    // thread; two first calls for one path may both read it.
    std::optional<CodeSignatureInfo> inspect(const std::string& executablePath) override;

private:
    platform::UnsignedCodeSignatureReader systemReader_;
    const platform::CodeSignatureReader& reader_;
    std::mutex lock_;  // guards cache_
    std::map<std::string, CodeSignatureInfo, std::less<>> cache_;
};

}  // namespace norvale::daemon
