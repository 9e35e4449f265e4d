#include "norvale/contracts/coding/coding_error.hpp"

namespace norvale::contracts::coding {

std::string_view CodingError::code() const {
    switch (kind) {
        case CodingErrorKind::missingKey: return "missing_key";
        case CodingErrorKind::missingValue: return "missing_value";
        case CodingErrorKind::wrongType: return "wrong_type";
        case CodingErrorKind::corruptedData: return "corrupted_data";
        case CodingErrorKind::invalidValue: return "invalid_value";
    }
    return "corrupted_data";
}

}  // namespace norvale::contracts::coding
