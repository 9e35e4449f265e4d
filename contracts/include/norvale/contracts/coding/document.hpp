#pragma once
// Whole documents: a described record to JSON text and back, under one family's Style.

#include <expected>
#include <string>
#include <string_view>

#include "norvale/contracts/coding/record.hpp"

namespace norvale::contracts::coding {

// Arrays and objects may nest this deep, the outermost value being level 1.
inline constexpr int maxJsonNesting = 128;

// Parses UTF-8 JSON text. A repeated key keeps its last value. Text that is not JSON (invalid
// UTF-8 included), a number beyond a double's range (1e999) and nesting deeper than
// maxJsonNesting fail as corrupted data; the message gives the fault and its line and column,
// never the text itself. Never throws.
std::expected<Json, CodingError> parseJson(std::string_view text);

// Compact text of `value`: no spaces or line breaks between tokens, "/" unescaped, control
// characters escaped (so the text is one line), invalid UTF-8 in texts replaced with U+FFFD.
std::string dumpCompact(const Json& value);

// The text of `value` in `style`'s layout, keys sorted, "/" escaped as "\/" when the style asks for
// it; control characters escaped and invalid UTF-8 replaced as in dumpCompact.
std::string dumpText(const Json& value, const Style& style);

// Writes records under one Style. Fails only for a real that is not finite.
class Encoder {
public:
    explicit Encoder(Style style) : style_(style) {}

    template <class T>
    std::expected<Json, CodingError> encodeJson(const T& value) const {
        Context ctx(style_);
        Json out;
        if (!Codec<T>::write(value, out, ctx)) return std::unexpected(ctx.takeError());
        return out;
    }

    template <class T>
    std::expected<std::string, CodingError> encode(const T& value) const {
        auto json = encodeJson(value);
        if (!json) return std::unexpected(std::move(json.error()));
        return dumpText(*json, style_);
    }

private:
    Style style_;
};

// Reads records under one Style; yields the whole record or the first fault.
class Decoder {
public:
    explicit Decoder(Style style) : style_(style) {}

    template <class T>
    std::expected<T, CodingError> decodeJson(const Json& json) const {
        Context ctx(style_);
        T out{};
        if (!readValue(json, out, ctx)) return std::unexpected(ctx.takeError());
        return out;
    }

    template <class T>
    std::expected<T, CodingError> decode(std::string_view text) const {
        auto json = parseJson(text);
        if (!json) return std::unexpected(std::move(json.error()));
        return decodeJson<T>(*json);
    }

private:
    Style style_;
};

}  // namespace norvale::contracts::coding
