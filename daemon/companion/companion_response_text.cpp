#include "companion/companion_response_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "norvale/contracts/companion_coding.hpp"

namespace norvale::daemon {
namespace {

namespace coding = contracts::coding;
using contracts::Timestamp;

constexpr coding::Style responseTextStyle = contracts::CompanionCoding::style;
static_assert(responseTextStyle.keys == coding::KeyForm::snakeCase &&
                  responseTextStyle.layout == coding::TextLayout::compact && !responseTextStyle.escapesSlashes,
              "the answer's text is written in the companion coding's style only");

// Appends `text` as a JSON string, escaped as the encoder's JSON library escapes it.
void appendQuotedText(std::string& out, std::string_view text) {
    // Text beyond ASCII goes through the JSON library itself, which checks its UTF-8 and replaces
    // what is invalid exactly as the encoder does. Plain ASCII, nearly every text, is escaped here.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        out += coding::dumpCompact(coding::Json(text));
        return;
    }
    static constexpr std::string_view hexDigits = "0123456789abcdef";
    out.push_back('"');
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        std::string_view escape;
        switch (c) {
            case '"': escape = "\\\""; break;
            case '\\': escape = "\\\\"; break;
            case '\b': escape = "\\b"; break;
            case '\f': escape = "\\f"; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20) continue;
        }
        out.append(text, plainFrom, i - plainFrom);
        plainFrom = i + 1;
        if (!escape.empty()) {
            out += escape;
        } else {  // another control character: \u00XX, in lower-case hex
            out += "\\u00";
            out.push_back(hexDigits[static_cast<unsigned char>(c) >> 4]);
            out.push_back(hexDigits[static_cast<unsigned char>(c) & 0xF]);
        }
    }
    out.append(text, plainFrom, text.size() - plainFrom);
    out.push_back('"');
}

template <class R>
struct RecordText;

// Appends the values of the companion records' field types. A field type without a `write` here
// (a real number, for one) does not build: the encoder may refuse what such a field holds.
class ResponseTextWriter {
public:
    explicit ResponseTextWriter(std::string& out) : out_(out) {}

    void write(const std::string& text) { appendQuotedText(out_, text); }
    void write(std::int64_t number) { appendInteger(number); }
    void write(std::uint32_t number) { appendInteger(number); }
    void write(bool flag) { out_ += flag ? "true" : "false"; }

    void write(Timestamp instant) {
        // An answer holds one instant many times over (every status's update time).
        if (lastInstant_ != instant || lastInstantText_.empty()) {
            lastInstant_ = instant;
            lastInstantText_ = contracts::formatInternetDateTime(instant, responseTextStyle.timestampFractionDigits);
        }
        out_.push_back('"');
        out_ += lastInstantText_;  // digits, "-", ":", "T", "." and "Z": nothing to escape
        out_.push_back('"');
    }

    template <class T>
    void write(const std::vector<T>& items) {
        writeSequence(items);
    }
    template <class T>
    void write(const std::deque<T>& items) {
        writeSequence(items);
    }

    template <class T>
    void write(const std::map<std::string, T>& members) {
        out_.push_back('{');
        bool first = true;
        for (const auto& [key, value] : members) {  // the map's order is the encoder's key order
            if (!first) out_.push_back(',');
            first = false;
            appendQuotedText(out_, key);
            out_.push_back(':');
            write(value);
        }
        out_.push_back('}');
    }

    template <coding::DescribedRecord R>
    void write(const R& record) {
        out_.push_back('{');
        bool first = true;
        for (const std::size_t field : RecordText<R>::keyOrder()) RecordText<R>::members[field](*this, record, first);
        out_.push_back('}');
    }

    // Appends `"key":` (after a comma unless it is the object's first member).
    void member(const std::string& quotedKeyAndColon, bool& first) {
        if (!first) out_.push_back(',');
        first = false;
        out_ += quotedKeyAndColon;
    }

private:
    template <class Sequence>
    void writeSequence(const Sequence& items) {
        out_.push_back('[');
        bool first = true;
        for (const auto& item : items) {
            if (!first) out_.push_back(',');
            first = false;
            write(item);
        }
        out_.push_back(']');
    }

    template <class Integer>
    void appendInteger(Integer number) {
        char digits[24];
        const auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
        out_.append(digits, end);
    }

    std::string& out_;
    Timestamp lastInstant_{};
    std::string lastInstantText_;
};

// How one described record is written: its members in the order of their keys, as the encoder's
// objects (which keep their keys sorted) hold them.
template <class R>
struct RecordText {
    static constexpr auto description = R::describe();
    static constexpr std::size_t count = decltype(description)::size;

    // Each field's key, spelt and escaped as the encoder writes it, followed by its colon.
    static const std::array<std::string, count>& keys() {
        static const auto prefixes = [] {
            std::array<std::string, count> out;
            forEachField([&](std::size_t i, const auto& field) {
                appendQuotedText(out[i], coding::snakeCaseKey(field.name));
                out[i].push_back(':');
            });
            return out;
        }();
        return prefixes;
    }

    static const std::array<std::size_t, count>& keyOrder() {
        static const auto order = [] {
            std::array<std::string, count> plainKeys;
            forEachField([&](std::size_t i, const auto& field) { plainKeys[i] = coding::snakeCaseKey(field.name); });
            std::array<std::size_t, count> out;
            std::iota(out.begin(), out.end(), std::size_t{0});
            std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return plainKeys[a] < plainKeys[b]; });
            return out;
        }();
        return order;
    }

    // Writes field `I` of `record` as a member, unless it is an optional field without a value.
    template <std::size_t I>
    static void writeMember(ResponseTextWriter& writer, const R& record, bool& first) {
        const auto& field = std::get<I>(description.fields);
        const auto& value = record.*field.member;
        if constexpr (std::decay_t<decltype(field)>::presence == coding::Presence::optional) {
            if (!value) return;
            writer.member(keys()[I], first);
            writer.write(*value);
        } else {
            writer.member(keys()[I], first);
            writer.write(value);
        }
    }

    using MemberWriter = void (*)(ResponseTextWriter&, const R&, bool&);
    static constexpr auto members = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<MemberWriter, count>{&writeMember<I>...};
    }(std::make_index_sequence<count>{});

private:
    template <class Fn>
    static void forEachField(Fn&& fn) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (fn(I, std::get<I>(description.fields)), ...);
        }(std::make_index_sequence<count>{});
    }
};

}  // namespace

std::string companionResponseText(const contracts::CompanionPipeResponse& response) {
    std::string text;
    // About what the records of a poll's answer take, so the text is seldom copied as it grows.
    const std::size_t records = response.statuses.size() + response.watchedApps.size() +
                                response.notifications.size() + response.pathPermissionRequests.size() +
                                response.guidanceMessages.size() + response.webVerdicts.size();
    text.reserve(512 + 256 * records);
    ResponseTextWriter(text).write(response);
    return text;
}

}  // namespace norvale::daemon
