#pragma once
// A yes-or-no whose key stays in a payload when it has no value: it is then written as null.

#include <optional>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

struct NullableBool {
    std::optional<bool> value{};

    bool operator==(const NullableBool&) const = default;
};

}  // namespace norvale::daemon

namespace norvale::contracts::coding {

template <>
struct Codec<norvale::daemon::NullableBool> {
    static bool read(const Json& in, norvale::daemon::NullableBool& out, Context& ctx) {
        if (in.is_null()) {
            out.value.reset();
            return true;
        }
        return Codec<bool>::read(in, out.value.emplace(), ctx);
    }
    static bool write(const norvale::daemon::NullableBool& in, Json& out, Context&) {
        if (in.value) out = *in.value;
        else out = nullptr;
        return true;
    }
};

}  // namespace norvale::contracts::coding
