#pragma once
// A sub-document whose record is chosen only after its document is read (an event's payload). Read
// through a tree it is held as a JSON value; read from plain text it is held as that text, so that
// the reader of its record can read it straight from the text as well.

#include <string>
#include <utility>

#include "doc/json.hpp"
#include "doc/plain_record_reader.hpp"
#include "doc/record.hpp"

namespace norvale::policy::doc {

struct HeldValue {
    Json value;        // null while `text` holds the value
    std::string text;  // plain text nesting within the read limit; empty when `value` holds the value

    // The value as a tree, with repeated keys resolved and keys sorted as `normalized_value` gives it.
    Json take_value() {
        if (text.empty()) return std::move(value);
        auto parsed = parse_value(text);  // plain text within the nesting limit always parses
        return parsed ? std::move(*parsed) : Json();
    }

    bool operator==(const HeldValue&) const = default;
};

template <>
struct Codec<HeldValue> {
    static bool read(const Json& value, HeldValue& out, ReadContext& ctx) {
        out.text.clear();
        return Codec<Json>::read(value, out.value, ctx);
    }
    static void write(JsonWriter& writer, const HeldValue& held) {
        if (held.text.empty()) {
            writer.value(held.value);
        } else {
            writer.value(HeldValue{Json(), held.text}.take_value());
        }
    }
};

template <>
struct PlainCodec<HeldValue> {
    static bool read(PlainCursor& in, HeldValue& out) {
        std::string_view text;
        int levels = 0;
        if (!in.value_text(text, levels) || in.depth() + levels > kMaxReadDepth) return false;
        out.value = Json();
        out.text.assign(text);
        return true;
    }
};

}  // namespace norvale::policy::doc
