#pragma once
// Expansion of %NAME% references in policy paths, through an injectable environment lookup.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::policy {

// Where environment variables are looked up. The library's only contact with the process.
class EnvironmentLookup {
public:
    virtual ~EnvironmentLookup() = default;
    // The value of the variable with exactly this name (case-sensitive), or none when it is unset.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The environment of this process. A name holding "=" or a NUL byte is never set.
const EnvironmentLookup& process_environment();

// Replaces every %NAME% whose variable is set to valid UTF-8 by its value, in one pass:
// "%%" writes one "%"; a "%" that ends the text stays; a reference that is not set, or whose value is
// not valid UTF-8, is written back as "%NAME%"; a last "%NAME" without its closing "%" is looked up
// like a closed one (and gains the closing "%" when it is written back).
std::string expand_windows_env_vars(std::string_view text, const EnvironmentLookup& env = process_environment());

}  // namespace norvale::policy
