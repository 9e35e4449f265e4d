#pragma once
// A payload of any encodable type, seen only through its own encoding, so that one writer can take
// records of every type without knowing them.

#include <concepts>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::daemon {

// A type that the contracts coding can write: a described record, or any other type with a Codec.
template <class T>
concept Encodable = requires(const T& value, contracts::coding::Json& out, contracts::coding::Context& ctx) {
    { contracts::coding::Codec<T>::write(value, out, ctx) } -> std::same_as<bool>;
};

// Refers to a value held elsewhere and encodes it by the value's own encoding: the value's keys and
// values appear in place of the wrapper, with no level, key or type tag of its own. It does not
// copy: the value must outlive it (the diagnostic writer holds the payload for the whole write).
class AnyEncodable {
public:
    template <Encodable T>
    explicit AnyEncodable(const T& value) : value_(&value), encode_(&encodeAs<T>) {}

    // Writes the value into `out` under the coder's style; false with the error in `ctx` when the
    // value's own encoding fails.
    bool encode(contracts::coding::Json& out, contracts::coding::Context& ctx) const {
        return encode_(value_, out, ctx);
    }

private:
    template <class T>
    static bool encodeAs(const void* value, contracts::coding::Json& out, contracts::coding::Context& ctx) {
        return contracts::coding::Codec<T>::write(*static_cast<const T*>(value), out, ctx);
    }

    const void* value_;
    bool (*encode_)(const void*, contracts::coding::Json&, contracts::coding::Context&);
};

}  // namespace norvale::daemon
