#include "norvale/contracts/coding/key_case.hpp"

#include <gtest/gtest.h>

namespace norvale::contracts::coding {
namespace {

TEST(KeyCase, FieldNamesBecomeSnakeCaseKeys) {
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"command", "command"},
        {"foregroundProcessId", "foreground_process_id"},
        {"lastBlockedAtUtc", "last_blocked_at_utc"},
        {"myURLValue", "my_url_value"},
        {"URLValue", "url_value"},
        {"valueURL", "value_url"},
        {"item2Name", "item2_name"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(snakeCaseKey(c.name), c.key) << c.name;
}

TEST(KeyCase, WireKeysBecomeFieldNames) {
    const struct {
        const char* key;
        const char* name;
    } cases[] = {
        {"foreground_process_id", "foregroundProcessId"},
        {"trackingKey", "trackingKey"},     // one piece: unchanged
        {"Command", "Command"},             // one piece keeps its case
        {"TRACKING__KEY", "trackingKey"},   // empty pieces dropped, pieces re-cased
        {"_tracking_key_", "_trackingKey_"},  // outer underscores stay
        {"__", "__"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fieldNameFromKey(c.key), c.name) << c.key;
}

}  // namespace
}  // namespace norvale::contracts::coding
