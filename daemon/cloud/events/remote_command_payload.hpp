#pragma once
// A parent command's payload as the appliers read it (every value as text), and the few details
// of it that go into the command's diagnostic record.

#include <map>
#include <string>

#include "cloud/events/remote_command_envelope.hpp"
#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// The payload object's members as texts, keys unchanged: true and false as "true" and "false",
// numbers in plain decimal (30, 1.5), strings unchanged, nulls left out, arrays and objects as
// compact JSON with sorted keys and "/" written "\/". Anything but an object gives an empty map.
RemoteCommandPayload stringifyPayload(const contracts::coding::Json& payload);

// The details of the diagnostic record, each copied from the first present key (exact case):
// "tracking_key" (tracking_key, target_key), "target_kind", "message_id", "value_minutes"
// (value_minutes, minutes) and "value_timestamp" (value_timestamp, temporary_unlock_until,
// unlock_until, until, expires_at; failing those, `now` plus the first present of value_minutes,
// minutes, duration_minutes, unlock_minutes when it is a whole number above 0, written in UTC to
// the millisecond). A detail without a source is left out.
std::map<std::string, std::string> applyDetails(const RemoteCommandPayload& payload, contracts::Timestamp now);

}  // namespace norvale::daemon
