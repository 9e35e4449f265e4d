#include "judging/loader_names.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace norvale::daemon {

std::vector<std::string_view> loaderEntries(std::string_view value, LoaderList list) {
    const std::string_view separators = list == LoaderList::preload ? ": \t" : list == LoaderList::audit ? ":" : ":;";
    std::vector<std::string_view> entries;
    std::size_t at = 0;
    while (at <= value.size()) {
        const std::size_t end = std::min(value.find_first_of(separators, at), value.size());
        entries.push_back(value.substr(at, end - at));
        at = end + 1;
    }
    return entries;
}

std::string withLoaderTokens(std::string_view entry, std::string_view programPath) {
    std::string out;
    std::string origin = std::filesystem::path(programPath).parent_path().string();
    if (origin.empty()) origin = ".";  // a program named without a folder lies in the working folder
    for (std::size_t at = 0; at < entry.size();) {
        if (entry[at] != '$') {
            out += entry[at++];
            continue;
        }
        const bool braced = at + 1 < entry.size() && entry[at + 1] == '{';
        const std::size_t begin = at + (braced ? 2 : 1);
        std::size_t end = begin;
        while (end < entry.size() && (std::isalnum(static_cast<unsigned char>(entry[end])) || entry[end] == '_')) ++end;
        const std::string_view token = entry.substr(begin, end - begin);
        if (braced && end < entry.size() && entry[end] == '}') ++end;
        if (token == "ORIGIN") {
            out += origin;
        } else {
            out += token.empty() ? "$" : "token";
        }
        at = end;
    }
    return out;
}

}  // namespace norvale::daemon
