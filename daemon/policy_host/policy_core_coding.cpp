#include "policy_host/policy_core_coding.hpp"

namespace norvale::daemon::PolicyCoreCoding {

const contracts::coding::Style& style() {
    static const contracts::coding::Style engineStyle{
        .keys = contracts::coding::KeyForm::snakeCase,
        .timestampFractionDigits = 3,
        .readsFractionalSeconds = true,
        .layout = contracts::coding::TextLayout::compact,
        .escapesSlashes = false,
        .timestampsOnlyAsWritten = false,
    };
    return engineStyle;
}

contracts::coding::Encoder makeEncoder() { return contracts::coding::Encoder(style()); }

contracts::coding::Decoder makeDecoder() { return contracts::coding::Decoder(style()); }

}  // namespace norvale::daemon::PolicyCoreCoding
