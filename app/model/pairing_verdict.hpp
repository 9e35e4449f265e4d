#pragma once
// What the root helper's pairing verbs ended with: the last output line carrying
// "VERDICT vantor_pair=", read into a verdict with the message the parent sees. Also cleans the
// pairing code the parent typed.

#include <optional>
#include <string>
#include <string_view>

namespace norvale::app {

struct PairingVerdict {
    enum class Kind { paired, invalidCode, rejected, expired, stillWaiting, cancelled, failed };

    Kind kind = Kind::failed;
    // paired: the device id; failed: the text shown after "Pairing did not finish: "; else empty.
    std::string detail{};

    static constexpr std::string_view prefix = "VERDICT vantor_pair=";

    // Every character that Unicode gives a numeric value (digits of any script, numerals, vulgar
    // fractions and the like), in order; everything else, and bytes that are not UTF-8, dropped.
    static std::string cleanCode(std::string_view code);
    // The verdict of the helper's combined output; none when no line carries the prefix.
    static std::optional<PairingVerdict> parse(std::string_view output);

    std::string message() const;

    bool operator==(const PairingVerdict&) const = default;
};

}  // namespace norvale::app
