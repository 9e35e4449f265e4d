#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace norvale::contracts {

// A URL or relative reference split into its RFC 3986 components, each kept exactly as written:
// letter case is not changed and percent escapes stay escaped, so text() gives the input back.
struct Url {
    std::string scheme{};                   // empty for a relative reference
    std::optional<std::string> userInfo{};  // before "@" in the authority
    std::optional<std::string> host{};      // present exactly when the reference has an authority ("//")
    std::optional<std::string> port{};      // digits after the host's ":" (may be empty text)
    std::string path{};                     // percent-encoded
    std::optional<std::string> query{};     // after "?", without it
    std::optional<std::string> fragment{};  // after "#", without it

    // Splits `text`; none when it is empty or not a URL reference: characters outside the URL
    // grammar (blanks, controls, any non-ASCII byte), a broken percent escape, a bad port or host.
    static std::optional<Url> parse(std::string_view text);

    // The reference written out again.
    std::string text() const;

    bool operator==(const Url&) const = default;
};

// `text` with every "%XX" escape decoded to its byte; a malformed escape ("%zz", a "%" too near
// the end) is kept as it is.
std::string percentDecoded(std::string_view text);

// `text` with every byte written as "%XX" (upper-case hex) but ASCII letters, digits, "-._~" and
// the characters of `alsoKept`.
std::string percentEncoded(std::string_view text, std::string_view alsoKept = {});

}  // namespace norvale::contracts
