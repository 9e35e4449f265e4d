#include "diagnostics/nullable.hpp"

#include <gtest/gtest.h>

#include "diagnostics/diagnostic_style.hpp"
#include "norvale/contracts/coding/document.hpp"

namespace norvale::daemon {
namespace {

using contracts::coding::Json;

struct NullableFields {
    NullableText text{};
    NullableInteger integer{};
    NullableFlag flag{};
    NullableTimestamp instant{};

    bool operator==(const NullableFields&) const = default;

    static constexpr auto describe() {
        using namespace contracts::coding;
        using R = NullableFields;
        return record<R>(defaulted("text", &R::text), defaulted("integer", &R::integer), defaulted("flag", &R::flag),
                         defaulted("instant", &R::instant));
    }
};

TEST(NullableTest, AnEmptyValueKeepsItsKeyAsNullAndReadsBack) {
    const contracts::coding::Encoder encoder(diagnosticStyle);
    const contracts::coding::Decoder decoder(diagnosticStyle);
    const NullableFields empty{};
    const NullableFields full{{"a"}, {-7}, {false}, {contracts::Timestamp{std::chrono::milliseconds(1'740'816'930'250)}}};

    EXPECT_EQ(*encoder.encodeJson(empty),
              (Json{{"text", nullptr}, {"integer", nullptr}, {"flag", nullptr}, {"instant", nullptr}}));
    EXPECT_EQ(*encoder.encodeJson(full),
              (Json{{"text", "a"}, {"integer", -7}, {"flag", false}, {"instant", "2025-03-01T08:15:30.250Z"}}));
    EXPECT_EQ(decoder.decode<NullableFields>(*encoder.encode(empty)), empty);
    EXPECT_EQ(decoder.decode<NullableFields>(*encoder.encode(full)), full);
    // A value of the wrong type is refused, not taken as null.
    EXPECT_FALSE(decoder.decode<NullableFields>(R"({"integer":"7"})").has_value());
}

}  // namespace
}  // namespace norvale::daemon
