#include "judging/wine_prefix.hpp"

#include <algorithm>
#include <cctype>

namespace norvale::daemon {

// Named, not anonymous: its helpers must not meet another file's names in a unity build.
namespace wine_prefix_reading {

constexpr std::string_view overridesKey = "software\\wine\\dlloverrides";
constexpr std::string_view programsKey = "software\\wine\\appdefaults\\";
constexpr std::string_view programOverridesKey = "\\dlloverrides";
constexpr std::string_view appInitName = "appinit_dlls";

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A character of a name as the registry compares names, ignoring case: ASCII lower-cased, and the
// letters that others fold into ASCII ones ("ſ" is "s", the dotless "ı" is "i", the Kelvin sign is
// "k"); any other stands for itself, which no ASCII name holds.
char folded(char32_t c) {
    if (c < 0x80) return static_cast<char>(std::tolower(static_cast<int>(c)));
    switch (c) {
    case 0x17F: return 's';
    case 0x131: return 'i';
    case 0x212A: return 'k';
    default: return '\x7f';
    }
}

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

int hexValue(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

// The character at `at` of UTF-8 text, and `at` moved past it; a byte that begins no sequence of
// two or three stands for itself.
char32_t decodeAt(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    const auto continues = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    if (first >= 0xC2 && first <= 0xDF && continues(at + 1)) {
        const char32_t c = (first & 0x1Fu) << 6 | (byte(at + 1) & 0x3Fu);
        at += 2;
        return c;
    }
    if (first >= 0xE0 && first <= 0xEF && continues(at + 1) && continues(at + 2)) {
        const char32_t c = (first & 0x0Fu) << 12 | (byte(at + 1) & 0x3Fu) << 6 | (byte(at + 2) & 0x3Fu);
        at += 3;
        return c;
    }
    ++at;
    return first;
}

// The text from the start of `text` up to `end`, with wine's escapes undone ("\\", "\"", "\n",
// "\x41", "\101"...) and folded as names are compared; `used` counts the bytes read, `end`
// included. None when `end` never comes.
std::optional<std::string> unescaped(std::string_view text, char end, std::size_t& used) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size() && text[at] != end) {
        if (text[at] != '\\') {
            out.push_back(folded(decodeAt(text, at)));
            continue;
        }
        if (++at >= text.size()) return std::nullopt;
        const char escape = text[at];
        if (escape == 'x' && at + 1 < text.size() && isHexDigit(text[at + 1])) {
            char32_t c = 0;
            for (int digits = 0; digits < 4 && at + 1 < text.size() && isHexDigit(text[at + 1]); ++digits) {
                c = c * 16 + static_cast<char32_t>(hexValue(text[++at]));
            }
            ++at;
            out.push_back(folded(c));
            continue;
        }
        if (escape >= '0' && escape <= '7') {
            char32_t c = static_cast<char32_t>(escape - '0');
            ++at;
            for (int digits = 1; digits < 3 && at < text.size() && text[at] >= '0' && text[at] <= '7'; ++digits) {
                c = c * 8 + static_cast<char32_t>(text[at++] - '0');
            }
            out.push_back(folded(c));
            continue;
        }
        constexpr std::string_view letters = "abefnrtv";
        constexpr std::string_view controls = "\a\b\x1b\f\n\r\t\v";
        const std::size_t control = letters.find(escape);
        // Any other escaped character stands for itself.
        out.push_back(control == std::string_view::npos ? folded(decodeAt(text, at)) : controls[control]);
        if (control != std::string_view::npos) ++at;
    }
    if (at >= text.size()) return std::nullopt;
    used = at + 1;
    return out;
}

std::string_view withoutLeadingBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

// A value's data as text ("native,builtin", str(2):"..."); none for one that is not a string.
std::optional<std::string> stringData(std::string_view value) {
    if (value.starts_with("str(")) {
        const std::size_t colon = value.find("):");
        if (colon == std::string_view::npos) return std::nullopt;
        value.remove_prefix(colon + 2);
    }
    if (!value.starts_with('"')) return std::nullopt;
    std::size_t used = 0;
    return unescaped(value.substr(1), '"', used);
}

// Whether a load order ("native,builtin", "n", "b,n") has a module loaded from its native file:
// one of its entries, separated by spaces, commas or tabs, begins with "n". A string ends at its
// first NUL, as wine reads it.
bool namesNative(std::string_view order) {
    order = order.substr(0, order.find('\0'));
    bool entryStart = true;
    for (const char c : order) {
        if (c == ' ' || c == ',' || c == '\t') {
            entryStart = true;
            continue;
        }
        if (entryStart && c == 'n') return true;
        entryStart = false;
    }
    return false;
}

}  // namespace wine_prefix_reading

std::optional<std::string> winePrefix(const std::map<std::string, std::string>& environment) {
    if (const auto prefix = environment.find("WINEPREFIX"); prefix != environment.end() && !prefix->second.empty()) {
        if (!prefix->second.starts_with('/')) return std::nullopt;
        return prefix->second;
    }
    const auto home = environment.find("HOME");
    if (home == environment.end() || !home->second.starts_with('/')) return std::nullopt;
    return (home->second.ends_with('/') ? home->second : home->second + "/") + ".wine";
}

std::optional<std::string> prefixFileOf(std::string_view prefix, std::string_view windowsName) {
    using wine_prefix_reading::lowercase;
    if (windowsName.starts_with("\\\\?\\")) windowsName.remove_prefix(4);
    if (windowsName.size() < 3 || lowercase(windowsName.substr(0, 3)) != "c:\\") return std::nullopt;
    std::string rest = lowercase(windowsName.substr(3));
    std::ranges::replace(rest, '\\', '/');
    std::string file(prefix);
    while (file.size() > 1 && file.ends_with('/')) file.pop_back();
    return file + "/dosdevices/c:/" + rest;
}

bool registryLoadsOtherCodeInto(std::string_view registry, std::string_view program) {
    using namespace wine_prefix_reading;
    const std::string name = lowercase(program);
    const std::string ownOverridesKey = std::string(programsKey) + name + std::string(programOverridesKey);
    std::string key;
    while (!registry.empty()) {
        const std::size_t end = std::min(registry.find('\n'), registry.size());
        std::string_view line = withoutLeadingBlanks(registry.substr(0, end));
        registry.remove_prefix(std::min(end + 1, registry.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::size_t used = 0;
        if (line.starts_with('[')) {
            key = unescaped(line.substr(1), ']', used).value_or(std::string());
            continue;
        }
        if (!line.starts_with('"')) continue;  // the default value, options, comments
        const auto valueName = unescaped(line.substr(1), '"', used);
        if (!valueName) continue;
        std::string_view value = withoutLeadingBlanks(line.substr(1 + used));
        if (!value.starts_with('=')) continue;
        const auto data = stringData(withoutLeadingBlanks(value.substr(1)));
        if (*valueName == appInitName && (!data || !data->empty())) return true;
        const bool native = !data || namesNative(*data);
        if (!native) continue;
        if (key.ends_with(ownOverridesKey)) return true;
        const std::string_view module = std::string_view(*valueName).substr(valueName->starts_with('*') ? 1 : 0);
        if (key.ends_with(overridesKey) && module == name) return true;
    }
    return false;
}

}  // namespace norvale::daemon
