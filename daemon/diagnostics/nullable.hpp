#pragma once
// Payload fields whose key stays in the record when they hold nothing: they are then written as
// JSON null instead of being left out, as a plain std::optional field would be.

#include <cstdint>
#include <optional>
#include <string>

#include "norvale/contracts/coding/record.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::daemon {

// A value of T, or null. Declare such a field `defaulted` in a record's description: it is then
// always written, and a null or missing key reads back as empty.
template <class T>
struct Nullable {
    std::optional<T> value{};

    bool operator==(const Nullable&) const = default;
};

using NullableText = Nullable<std::string>;
using NullableInteger = Nullable<std::int64_t>;
using NullableFlag = Nullable<bool>;
using NullableTimestamp = Nullable<contracts::Timestamp>;

}  // namespace norvale::daemon

namespace norvale::contracts::coding {

template <class T>
struct Codec<norvale::daemon::Nullable<T>> {
    static bool read(const Json& in, norvale::daemon::Nullable<T>& out, Context& ctx) {
        if (in.is_null()) {
            out.value.reset();
            return true;
        }
        return Codec<T>::read(in, out.value.emplace(), ctx);
    }
    static bool write(const norvale::daemon::Nullable<T>& in, Json& out, Context& ctx) {
        if (!in.value) {
            out = nullptr;
            return true;
        }
        return Codec<T>::write(*in.value, out, ctx);
    }
};

}  // namespace norvale::contracts::coding
