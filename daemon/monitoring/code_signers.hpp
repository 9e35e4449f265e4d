#pragma once
// Who signed a program on disk: whether its code signature holds, its team and signing identifiers
// and the name of its signing certificate. Code that trusts or distrusts a program by its signer
// takes a `SignerInspecting`, so tests can script the answers. `CodeSignatureInspector` asks the
// platform and caches each answer per path, because a signature check reads the whole file and the
// same few programs are asked about again and again. Nothing in the daemon consults it yet.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "norvale/platform/code_signature.hpp"

namespace norvale::daemon {

struct CodeSignatureInfo {
    bool isSigned = false;  // the signature holds and names at least one signer field below
    std::optional<std::string> teamIdentifier{};
    std::optional<std::string> signingIdentifier{};
    std::optional<std::string> authority{};  // the name on the signing certificate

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
    // Reads signatures through `reader`, which must outlive the inspector.
    explicit CodeSignatureInspector(const platform::CodeSignatureReader& reader);

    // None for an empty path, without reading anything. A path seen before gets its cached answer,
    // even if the file has changed since; paths are compared as exact text, not resolved. A missing
    // or unreadable file is not cached, so a program installed later is picked up. Safe from any
    // thread: the file is read outside the lock, so two first calls for one path may both read it.
    std::optional<CodeSignatureInfo> inspect(const std::string& executablePath) override;

private:
    const platform::CodeSignatureReader& reader_;
    std::mutex lock_;  // guards cache_
    std::map<std::string, CodeSignatureInfo, std::less<>> cache_;
};

}  // namespace norvale::daemon
