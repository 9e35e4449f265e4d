#pragma once
// The two key conversions of snake_case documents: field name to wire key when writing, wire key
// to field name when reading. They are not inverses of each other: "myURLValue" is written as
// "my_url_value", which reads back as "myUrlValue".

#include <string>
#include <string_view>

namespace norvale::contracts::coding {

// "foregroundProcessId" -> "foreground_process_id". Words start at an upper-case letter that
// follows a lower-case letter or a digit; a run of capitals is one word, which ends before its
// last capital when a lower-case letter follows ("myURLValue" -> "my_url_value").
std::string snakeCaseKey(std::string_view fieldName);

// "foreground_process_id" -> "foregroundProcessId". Leading and trailing underscores stay; the
// rest is split at underscores (empty pieces dropped); a key that leaves a single piece is returned
// unchanged ("trackingKey" stays "trackingKey"); otherwise the first piece is lower-cased and every
// further piece capitalised ("TRACKING__KEY" -> "trackingKey"). ASCII letters only change case.
std::string fieldNameFromKey(std::string_view key);

}  // namespace norvale::contracts::coding
