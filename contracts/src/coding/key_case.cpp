#include "norvale/contracts/coding/key_case.hpp"

#include <vector>

namespace norvale::contracts::coding {
namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
char toUpper(char c) { return isLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string snakeCaseKey(std::string_view fieldName) {
    std::string out;
    out.reserve(fieldName.size() + 4);
    for (std::size_t i = 0; i < fieldName.size(); ++i) {
        const char c = fieldName[i];
        if (!isUpper(c)) {
            out.push_back(c);
            continue;
        }
        const bool afterWordEnd = i > 0 && (isLower(fieldName[i - 1]) || isDecimalDigit(fieldName[i - 1]));
        const bool endsCapitalRun =
            i > 0 && isUpper(fieldName[i - 1]) && i + 1 < fieldName.size() && isLower(fieldName[i + 1]);
        if ((afterWordEnd || endsCapitalRun) && !out.empty()) out.push_back('_');
        out.push_back(toLower(c));
    }
    return out;
}

std::string fieldNameFromKey(std::string_view key) {
    const std::size_t first = key.find_first_not_of('_');
    if (first == std::string_view::npos) return std::string(key);
    const std::size_t last = key.find_last_not_of('_');
    const std::string_view middle = key.substr(first, last - first + 1);
    if (middle.find('_') == std::string_view::npos) return std::string(key);

    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start <= middle.size();) {
        std::size_t end = middle.find('_', start);
        if (end == std::string_view::npos) end = middle.size();
        if (end > start) pieces.push_back(middle.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() == 1) return std::string(key);

    std::string out(key.substr(0, first));
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        for (std::size_t i = 0; i < pieces[p].size(); ++i) {
            const char c = pieces[p][i];
            out.push_back(p > 0 && i == 0 ? toUpper(c) : toLower(c));
        }
    }
    out.append(key.substr(last + 1));
    return out;
}

}  // namespace norvale::contracts::coding
