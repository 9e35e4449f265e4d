// A sweep's batch read straight from its payload text must give the batch its tree gives, and
// leave every payload it cannot read that way to the tree.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "doc/document.hpp"
#include "model/event_payload.hpp"
#include "model/process_event_payloads.hpp"

namespace norvale::policy {
namespace {

const std::string kPlainObservation =
    R"({"subject_platform_id":" 501 ","process_id":42,"process_started_at_utc":"2024-03-09T10:00:00+02:00",)"
    R"("raw_process_name":" Game ","normalized_path":"/opt/game/bin","path_present":true,"is_trusted_location":false,)"
    R"("display_name":" Game ","bundle_id":"com.example.game","is_os_component":true,"web_category":null,)"
    R"("unknown":{"nested":[1,{"x":null}]}})";

std::optional<SnapshotBatchEvent> through_tree(const std::string& text) {
    auto value = doc::parse_value(text);
    if (!value) return std::nullopt;
    auto read = parse_snapshot_batch_event(std::move(*value), "dev-1", "linux");
    if (!read) return std::nullopt;
    return std::move(*read);
}

TEST(PlainSnapshotBatch, ReadsWhatTheTreeReadsAndDeclinesTheRest) {
    const struct {
        const char* name;
        std::string text;
        bool read;
    } cases[] = {
        {"observations_with_extra_and_unknown_keys",
         R"({"scope":"single_subject","subject_platform_id":"501","observations":[)" + kPlainObservation + "," +
             R"({"process_id":7,"raw_process_name":"b","path_present":false,"is_trusted_location":true,"device_id":"d2",)"
             R"("platform":"mac","process_started_at_utc":"not a time"}]})",
         true},
        {"no_observations", R"({"observations":[],"scope":"sweep","other":5})", true},
        {"subject_null", R"({"scope":"sweep","subject_platform_id":null,"observations":[]})", true},
        {"missing_scope", R"({"observations":[]})", false},
        {"missing_observations", R"({"scope":"sweep"})", false},
        {"repeated_payload_key", R"({"scope":"a","scope":"b","observations":[]})", false},
        {"repeated_observation_key",
         R"({"scope":"sweep","observations":[{"process_id":1,"process_id":2,"raw_process_name":"a","path_present":true,"is_trusted_location":true}]})",
         false},
        {"repeated_extra_key",
         R"({"scope":"sweep","observations":[{"process_id":1,"raw_process_name":"a","path_present":true,"is_trusted_location":true,"team_id":"x","team_id":"y"}]})",
         false},
        {"extra_key_of_another_type",
         R"({"scope":"sweep","observations":[{"process_id":1,"raw_process_name":"a","path_present":true,"is_trusted_location":true,"team_id":5}]})",
         false},
        {"observation_missing_a_field",
         R"({"scope":"sweep","observations":[{"process_id":1,"raw_process_name":"a","path_present":true}]})", false},
        {"observation_as_array", R"({"scope":"sweep","observations":[[null,null,null,null,null,1,null,"a",null,true,true]]})",
         false},
        {"payload_as_array", R"(["sweep",null,[]])", false},
        {"escaped_text",
         R"({"scope":"sweep","observations":[{"process_id":1,"raw_process_name":"a\u0041","path_present":true,"is_trusted_location":true}]})",
         false},
        {"pid_out_of_range",
         R"({"scope":"sweep","observations":[{"process_id":2147483648,"raw_process_name":"a","path_present":true,"is_trusted_location":true}]})",
         false},
        {"trailing_text", R"({"scope":"sweep","observations":[]} 1)", false},
    };
    for (const auto& c : cases) {
        const std::optional<SnapshotBatchEvent> plain = read_plain_snapshot_batch_event(c.text, "dev-1", "linux");
        EXPECT_EQ(plain.has_value(), c.read) << c.name;
        if (plain) {
            EXPECT_EQ(plain, through_tree(c.text)) << c.name;
        }
    }
}

TEST(PlainSnapshotBatch, AnEnvelopeReadFromPlainTextGivesTheBatchOfItsTree) {
    const std::string payload = R"({"scope":"sweep","observations":[)" + kPlainObservation + "]}";
    const std::string text =
        R"({"schema_version":1,"type":"event","event_id":"e","event_type":"process_snapshot_batch","source":"s",)"
        R"("sequence_number":null,"occurred_at_utc":"2024-03-09T10:00:00Z","local_offset_minutes":0,"payload":)" +
        payload + "}";
    auto envelope = doc::read_document<EventEnvelope>(text);
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->payload.text, payload);
    auto read = read_event_payload(EventType::process_snapshot_batch, std::move(envelope->payload), "dev-1", "linux");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::get<SnapshotBatchEvent>(*read), through_tree(payload).value());
}

}  // namespace
}  // namespace norvale::policy
