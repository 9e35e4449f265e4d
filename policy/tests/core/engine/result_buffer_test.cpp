// Result buffers: exact compact documents, the serialization fallback and the error document.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/engine/result_buffer.hpp"
#include "model/core_documents.hpp"
#include "model/core_snapshot.hpp"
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

// A snapshot of `buckets` usage buckets: with a few thousand its document is megabytes long.
CoreSnapshot snapshot_of(int buckets) {
    CoreSnapshot snapshot;
    snapshot.schema_version = 1;
    snapshot.type = "core_snapshot";
    for (int i = 0; i < buckets; ++i) {
        snapshot.usage_buckets.push_back(SnapshotUsageBucket{"1001", "app:com.example.application-" + std::to_string(i),
                                                             "2026-12-15", UsageTimeBreakdown{i, i % 60, 0, 1}});
    }
    return snapshot;
}

// Large documents are written into the block the last large one released: each must still come
// out whole and exact, whether it is shorter or longer than the one before, or written while
// another is still held.
TEST(ToBuffer, LargeDocumentsOneAfterAnotherAreEachWholeAndExact) {
    for (const int buckets : {20'000, 12'000, 30'000}) {
        const CoreSnapshot snapshot = snapshot_of(buckets);
        const WrittenBuffer written = to_buffer(snapshot);
        ASSERT_FALSE(written.replaced_by_fallback);
        EXPECT_EQ(take(written.buffer), doc::write_json(snapshot)) << buckets << " buckets";
    }
    const CoreSnapshot first = snapshot_of(15'000);
    const CoreSnapshot second = snapshot_of(16'000);
    const WrittenBuffer held = to_buffer(first);
    const WrittenBuffer next = to_buffer(second);
    EXPECT_EQ(take(next.buffer), doc::write_json(second));
    EXPECT_EQ(take(held.buffer), doc::write_json(first));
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
