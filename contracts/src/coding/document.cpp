#include "norvale/contracts/coding/document.hpp"

namespace norvale::contracts::coding {

std::expected<Json, CodingError> parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& error) {
        // Drop the library's "[json.exception.parse_error.101] " prefix; keep where and why.
        std::string_view what = error.what();
        if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
        return std::unexpected(
            CodingError{CodingErrorKind::corruptedData, {}, "the text is not valid JSON: " + std::string(what)});
    }
}

std::string dumpCompact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace norvale::contracts::coding
