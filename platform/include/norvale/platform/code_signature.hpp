#pragma once
// Who signed an executable file on disk, as the platform's code-signing services tell it. Linux
// executables carry no code signature: its reader finds every file unsigned, with no signer.

#include <filesystem>
#include <optional>
#include <string>

namespace norvale::platform {

// What the platform read of one file's static code signature.
struct StaticCodeSignature {
    bool valid = false;  // the signature checks out against the file's contents
    std::optional<std::string> teamIdentifier{};
    std::optional<std::string> signingIdentifier{};
    std::optional<std::string> leafCertificateSummary{};  // the name on the certificate that signed the file

    bool operator==(const StaticCodeSignature&) const = default;
};

class CodeSignatureReader {
public:
    virtual ~CodeSignatureReader() = default;
    // The signature of the file at `path`; none when nothing is there or it is no code the
    // platform can examine. Safe from any thread.
    virtual std::optional<StaticCodeSignature> read(const std::filesystem::path& path) const = 0;
};

// This system's reader: a regular file (links followed) reads as unsigned with no information;
// anything else, or nothing, gives none, as does a file reached only through a file system that a
// process serves (served_paths.hpp).
class UnsignedCodeSignatureReader final : public CodeSignatureReader {
public:
    std::optional<StaticCodeSignature> read(const std::filesystem::path& path) const override;
};

}  // namespace norvale::platform
