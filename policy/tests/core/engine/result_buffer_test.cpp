// Result buffers: exact compact documents, the serialization fallback and the error document.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/engine/result_buffer.hpp"
#include "model/core_documents.hpp"
#include "util/text.hpp"

namespace norvale::policy {
namespace {

// A result whose writing always fails.
struct Unwritable {};

}  // namespace

template <>
struct doc::Codec<Unwritable> {
    static void write(JsonWriter& writer, const Unwritable&) {
        writer.begin_object();
        throw std::runtime_error("cannot write");
    }
};

namespace {

// Takes the text out of a buffer and frees it.
std::string take(NorvaleBuffer buffer) {
    std::string text(reinterpret_cast<const char*>(buffer.pointer), buffer.length);
    release_buffer(buffer.pointer, buffer.length);
    return text;
}

const std::string kFallback =
    R"({"schema_version":1,"type":"error","error_code":"internal_error","message":"failed to serialize response",)"
    R"("retryable":false})";

TEST(ToBuffer, WritesTheDocumentCompactlyInFieldOrder) {
    CoreCreateResult result;
    result.platform = "linux";
    result.day_reset_time_local = " 04:00 ";
    result.warning_threshold_seconds = {60, 300};
    const WrittenBuffer written = to_buffer(result);
    EXPECT_FALSE(written.replaced_by_fallback);
    EXPECT_EQ(take(written.buffer), R"({"schema_version":1,"type":"core_create_result","platform":"linux",)"
                                    R"("day_reset_time_local":" 04:00 ","warning_threshold_seconds":[60,300]})");
}

TEST(ToBuffer, AFailedWriteGivesTheFixedErrorInstead) {
    const WrittenBuffer written = to_buffer(Unwritable{});
    EXPECT_TRUE(written.replaced_by_fallback);
    EXPECT_EQ(take(written.buffer), kFallback);
    EXPECT_EQ(take(fallback_buffer()), kFallback);
}

TEST(ErrorBuffer, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(take(error_buffer("invalid_argument", "a \"quoted\" path /usr/bin\\x\n\x01 caf\xc3\xa9", false)),
              R"({"schema_version":1,"type":"error","error_code":"invalid_argument",)"
              R"("message":"a \"quoted\" path /usr/bin\\x\n\u0001 caf)"
              "\xc3\xa9"
              R"(","retryable":false})");
}

TEST(ErrorBuffer, ReplacesBytesThatAreNotUtf8) {
    const std::string text = take(error_buffer("invalid_event_payload", "last read: 't\xc3'", false));
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(text, R"({"schema_version":1,"type":"error","error_code":"invalid_event_payload",)"
                    R"("message":"last read: 't)"
                    "\xef\xbf\xbd"
                    R"('","retryable":false})");
}

TEST(ReleaseBuffer, IgnoresNullAndEmpty) {
    release_buffer(nullptr, 10);
    std::uint8_t byte = 1;
    release_buffer(&byte, 0);
    EXPECT_EQ(byte, 1);
}

}  // namespace
}  // namespace norvale::policy
