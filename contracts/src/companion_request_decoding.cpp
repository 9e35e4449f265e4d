#include "norvale/contracts/companion_request_decoding.hpp"

#include "norvale/contracts/coding/bounded_json.hpp"
#include "norvale/contracts/companion_coding.hpp"

namespace norvale::contracts::CompanionCoding {

std::expected<CompanionPipeRequest, coding::CodingError> decodeRequest(std::string_view text) {
    auto json = coding::parseJsonWithin(text, maxRequestValues);
    if (!json) return std::unexpected(std::move(json.error()));
    return makeDecoder().decodeJson<CompanionPipeRequest>(*json);
}

}  // namespace norvale::contracts::CompanionCoding
