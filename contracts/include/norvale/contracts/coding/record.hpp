#pragma once
// The one mechanism by which contract records are read from and written to JSON.
//
// A record lists its fields once, by their own names and in declared order, in a static
// `describe()`; its reader and its writer both come from that list:
//
//     struct Reminder {
//         std::string id{};
//         std::optional<std::int64_t> remainingSeconds{};
//         std::string category = "nudge";
//
//         static constexpr auto describe() {
//             using R = Reminder;
//             return coding::record<R>(coding::required("id", &R::id),
//                                      coding::optional("remainingSeconds", &R::remainingSeconds),
//                                      coding::defaulted("category", &R::category,
//                                                        [] { return std::string("nudge"); }));
//         }
//     };
//
// Every member carries an initializer ({} or its default), so records can be built with designated
// initializers (`Reminder{.id = "r1"}`) without missing-initializer warnings.
//
// How a field is read and written follows from how it is declared:
// - required: the key must be present and not null; always written.
// - defaulted: a missing key or null gives the default (value-initialised, or the given one);
//   always written.
// - optional (a std::optional member): a missing key or null gives none; written only when it
//   holds a value, never as null.
// Fields are read in declared order and the first fault ends the read, so an error names the first
// faulty field. Keys that match no field are ignored at every depth. How keys are spelled and
// matched, and how timestamps are written and read, is the document family's `Style` (below).
//
// Field types: std::string, std::int64_t, std::uint32_t, double, bool, Timestamp, std::vector,
// std::deque (both a JSON array) and std::map (text keys, a JSON object) of any of these or of a
// described record, and described records.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "norvale/contracts/coding/coding_error.hpp"
#include "norvale/contracts/coding/key_case.hpp"
#include "norvale/contracts/timestamp.hpp"

namespace norvale::contracts::coding {

using Json = nlohmann::json;

enum class KeyForm {
    snakeCase,  // written as snakeCaseKey(name); read through fieldNameFromKey (lenient)
    fieldName,  // written and matched as the field's own name, exactly
};

enum class TextLayout {
    compact,  // one line, no white space between tokens
    pretty,   // one member or element per line, indented by two spaces
};

// The JSON rules of one family of documents. Objects are always written with their keys sorted.
struct Style {
    KeyForm keys = KeyForm::snakeCase;
    int timestampFractionDigits = 3;         // 0 to 6, when writing
    bool readsFractionalSeconds = true;      // false: a timestamp text with a fraction is refused
    TextLayout layout = TextLayout::compact;
    bool escapesSlashes = false;             // true: "/" in texts and keys is written as "\/"
    // When set, a timestamp reads only in the exact form this style writes (its fraction digits and
    // the designator "Z"); any other internet date-time is corrupted data. Otherwise every
    // internet date-time reads.
    bool timestampsOnlyAsWritten = false;
};

// ---------------------------------------------------------------------------------------------
// Field descriptions

enum class Presence { required, defaulted, optional };

struct ValueInitialized {};

template <class R, class M, Presence P, class Default>
struct Field {
    using Record = R;
    using Member = M;
    static constexpr Presence presence = P;

    std::string_view name;
    M R::*member;
    Default makeDefault;

    M defaultValue() const {
        if constexpr (std::is_invocable_v<const Default&>) return makeDefault();
        else return M{};
    }
};

template <class R, class M>
constexpr auto required(std::string_view name, M R::*member) {
    return Field<R, M, Presence::required, ValueInitialized>{name, member, {}};
}

template <class R, class M>
constexpr auto defaulted(std::string_view name, M R::*member) {
    return Field<R, M, Presence::defaulted, ValueInitialized>{name, member, {}};
}

template <class R, class M, class Default>
    requires std::is_invocable_r_v<M, const Default&>
constexpr auto defaulted(std::string_view name, M R::*member, Default makeDefault) {
    return Field<R, M, Presence::defaulted, Default>{name, member, makeDefault};
}

template <class R, class M>
constexpr auto optional(std::string_view name, std::optional<M> R::*member) {
    return Field<R, std::optional<M>, Presence::optional, ValueInitialized>{name, member, {}};
}

template <class R, class... Fields>
struct RecordDescription {
    static constexpr std::size_t size = sizeof...(Fields);
    std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr auto record(Fields... fields) {
    static_assert((std::is_same_v<typename Fields::Record, R> && ...), "every field must belong to the record");
    return RecordDescription<R, Fields...>{std::tuple<Fields...>{fields...}};
}

template <class T>
concept DescribedRecord = requires { T::describe(); };

// ---------------------------------------------------------------------------------------------
// Context: the style, where the coder is (for error paths) and the first error

class Context {
public:
    explicit Context(const Style& style) : style_(style) {}

    const Style& style() const { return style_; }

    void pushKey(std::string_view key) { path_.push_back({key, 0, false}); }
    void pushIndex(std::size_t index) { path_.push_back({{}, index, true}); }
    void pop() { path_.pop_back(); }

    // "statuses[2].updated_at_utc"
    std::string path() const;

    // Records the first failure at the current path and returns false, so coders can
    // `return ctx.fail(...)`.
    bool fail(CodingErrorKind kind, std::string message);
    bool missingKey();
    bool missingValue();
    bool wrongType(const Json& found, std::string_view expected);
    bool corrupted(std::string message);
    bool tooLarge(std::string_view number);
    bool outOfRange(std::string_view number, std::string_view range);
    bool notFinite();

    CodingError takeError() { return std::move(error_); }

private:
    struct Segment {
        std::string_view key;
        std::size_t index;
        bool isIndex;
    };
    // "the key "a.b"" or "the document"
    std::string where() const;

    const Style& style_;
    std::vector<Segment> path_;
    CodingError error_;
};

// ---------------------------------------------------------------------------------------------
// Codecs: reading one value of a field type (never null here) and writing it

template <class T>
struct Codec;

template <>
struct Codec<std::string> {
    static bool read(const Json& in, std::string& out, Context& ctx) {
        if (!in.is_string()) return ctx.wrongType(in, "a string");
        out = in.get_ref<const std::string&>();
        return true;
    }
    static bool write(const std::string& in, Json& out, Context&) {
        out = in;
        return true;
    }
};

template <>
struct Codec<std::int64_t> {
    static bool read(const Json& in, std::int64_t& out, Context& ctx) {
        if (in.is_number_unsigned()) {
            const auto value = in.get<std::uint64_t>();
            if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return ctx.tooLarge(std::to_string(value));
            }
            out = static_cast<std::int64_t>(value);
            return true;
        }
        if (in.is_number_float()) {
            // The parser keeps integers beyond 64 bits as reals; those do not fit, other reals are
            // not integers at all.
            const double value = in.get<double>();
            if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) >= 0x1p63) {
                return ctx.tooLarge(in.dump());
            }
        }
        if (!in.is_number_integer()) return ctx.wrongType(in, "an integer");
        out = in.get<std::int64_t>();
        return true;
    }
    static bool write(std::int64_t in, Json& out, Context&) {
        out = in;
        return true;
    }
};

template <>
struct Codec<std::uint32_t> {
    static bool read(const Json& in, std::uint32_t& out, Context& ctx) {
        if (in.is_number_unsigned()) {
            const auto value = in.get<std::uint64_t>();
            if (value > std::numeric_limits<std::uint32_t>::max()) {
                return ctx.outOfRange(std::to_string(value), "0 to 4294967295");
            }
            out = static_cast<std::uint32_t>(value);
            return true;
        }
        if (in.is_number_integer()) return ctx.outOfRange(std::to_string(in.get<std::int64_t>()), "0 to 4294967295");
        return ctx.wrongType(in, "an integer");
    }
    static bool write(std::uint32_t in, Json& out, Context&) {
        out = in;
        return true;
    }
};

template <>
struct Codec<double> {
    static bool read(const Json& in, double& out, Context& ctx) {
        if (!in.is_number()) return ctx.wrongType(in, "a number");
        out = in.get<double>();
        return true;
    }
    static bool write(double in, Json& out, Context& ctx) {
        if (!std::isfinite(in)) return ctx.notFinite();
        out = in;
        return true;
    }
};

template <>
struct Codec<bool> {
    static bool read(const Json& in, bool& out, Context& ctx) {
        if (!in.is_boolean()) return ctx.wrongType(in, "true or false");
        out = in.get<bool>();
        return true;
    }
    static bool write(bool in, Json& out, Context&) {
        out = in;
        return true;
    }
};

template <>
struct Codec<Timestamp> {
    static bool read(const Json& in, Timestamp& out, Context& ctx) {
        if (!in.is_string()) return ctx.wrongType(in, "a timestamp text");
        const auto& text = in.get_ref<const std::string&>();
        const auto instant = parseInternetDateTime(text);
        // The fraction, when there is one, starts right after "YYYY-MM-DDTHH:MM:SS".
        const bool hasFraction = instant && text.size() > 19 && text[19] == '.';
        const bool refused =
            instant && ((hasFraction && !ctx.style().readsFractionalSeconds) ||
                        (ctx.style().timestampsOnlyAsWritten &&
                         formatInternetDateTime(*instant, ctx.style().timestampFractionDigits) != text));
        if (!instant || refused) return ctx.corrupted("Unrecognized ISO-8601 timestamp: " + text);
        out = *instant;
        return true;
    }
    static bool write(Timestamp in, Json& out, Context& ctx) {
        out = formatInternetDateTime(in, ctx.style().timestampFractionDigits);
        return true;
    }
};

// Reads `in` into `out`, refusing null: null only stands for "absent" where a field allows it.
template <class T>
bool readValue(const Json& in, T& out, Context& ctx) {
    if (in.is_null()) return ctx.missingValue();
    return Codec<T>::read(in, out, ctx);
}

// A sequence container (std::vector, std::deque) is a JSON array of its elements, in order.
template <class Sequence>
struct SequenceCodec {
    using Element = typename Sequence::value_type;

    static bool read(const Json& in, Sequence& out, Context& ctx) {
        if (!in.is_array()) return ctx.wrongType(in, "a list");
        out.clear();
        if constexpr (requires { out.reserve(in.size()); }) out.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            ctx.pushIndex(i);
            const bool ok = readValue(in[i], out.emplace_back(), ctx);
            ctx.pop();
            if (!ok) return false;
        }
        return true;
    }
    static bool write(const Sequence& in, Json& out, Context& ctx) {
        out = Json::array();
        auto& items = out.get_ref<Json::array_t&>();
        items.reserve(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) {
            ctx.pushIndex(i);
            const bool ok = Codec<Element>::write(in[i], items.emplace_back(), ctx);
            ctx.pop();
            if (!ok) return false;
        }
        return true;
    }
};

template <class T>
struct Codec<std::vector<T>> : SequenceCodec<std::vector<T>> {};

template <class T>
struct Codec<std::deque<T>> : SequenceCodec<std::deque<T>> {};

template <class T>
struct Codec<std::map<std::string, T>> {
    static bool read(const Json& in, std::map<std::string, T>& out, Context& ctx) {
        if (!in.is_object()) return ctx.wrongType(in, "an object");
        out.clear();
        for (auto it = in.begin(); it != in.end(); ++it) {
            ctx.pushKey(it.key());
            const bool ok = readValue(it.value(), out[it.key()], ctx);
            ctx.pop();
            if (!ok) return false;
        }
        return true;
    }
    static bool write(const std::map<std::string, T>& in, Json& out, Context& ctx) {
        out = Json::object();
        for (const auto& [key, value] : in) {
            ctx.pushKey(key);
            const bool ok = Codec<T>::write(value, out[key], ctx);
            ctx.pop();
            if (!ok) return false;
        }
        return true;
    }
};

namespace detail {

template <class Description, class Fn, std::size_t... I>
constexpr void forEachField(const Description& description, Fn&& fn, std::index_sequence<I...>) {
    (fn(I, std::get<I>(description.fields)), ...);
}

template <class Description, class Fn>
constexpr void forEachField(const Description& description, Fn&& fn) {
    forEachField(description, fn, std::make_index_sequence<Description::size>{});
}

// The field names of R, in declared order.
template <DescribedRecord R>
constexpr auto fieldNames() {
    constexpr auto description = R::describe();
    std::array<std::string_view, decltype(description)::size> names{};
    forEachField(description, [&](std::size_t i, const auto& field) { names[i] = field.name; });
    return names;
}

// The keys under which R's fields are written in `form`, computed once per record type.
template <DescribedRecord R>
const std::string& wireKey(KeyForm form, std::size_t index) {
    static const auto keys = [] {
        constexpr auto names = fieldNames<R>();
        std::array<std::pair<std::string, std::string>, names.size()> out;
        for (std::size_t i = 0; i < names.size(); ++i) out[i] = {snakeCaseKey(names[i]), std::string(names[i])};
        return out;
    }();
    return form == KeyForm::snakeCase ? keys[index].first : keys[index].second;
}

// The index of the field of R that `key` names under `form`; the field count when none does.
template <DescribedRecord R>
std::size_t matchField(KeyForm form, const std::string& key) {
    static constexpr auto names = fieldNames<R>();
    if (form == KeyForm::snakeCase) {
        // Keys are mostly written as this coding writes them: such a key is found without reading it
        // back into a name. Empty for a name whose key would not read back to it.
        static const auto written = [] {
            std::array<std::string, names.size()> keys;
            for (std::size_t i = 0; i < names.size(); ++i) {
                std::string snake = snakeCaseKey(names[i]);
                if (fieldNameFromKey(snake) == names[i]) keys[i] = std::move(snake);
            }
            return keys;
        }();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!written[i].empty() && written[i] == key) return i;
        }
    }
    const std::string converted = form == KeyForm::snakeCase ? fieldNameFromKey(key) : std::string();
    const std::string_view name = form == KeyForm::snakeCase ? std::string_view(converted) : std::string_view(key);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name) return i;
    }
    return names.size();
}

template <class R, class F>
bool readField(const F& field, const Json* in, R& out, Context& ctx) {
    using M = typename F::Member;
    M& target = out.*field.member;
    const bool absent = in == nullptr || in->is_null();
    if constexpr (F::presence == Presence::required) {
        if (in == nullptr) return ctx.missingKey();
        return readValue(*in, target, ctx);
    } else if constexpr (F::presence == Presence::defaulted) {
        if (absent) {
            target = field.defaultValue();
            return true;
        }
        return Codec<M>::read(*in, target, ctx);
    } else {
        if (absent) {
            target.reset();
            return true;
        }
        return Codec<typename M::value_type>::read(*in, target.emplace(), ctx);
    }
}

}  // namespace detail

template <DescribedRecord R>
struct Codec<R> {
    static bool read(const Json& in, R& out, Context& ctx) {
        static constexpr auto description = R::describe();
        constexpr std::size_t count = decltype(description)::size;
        if (!in.is_object()) return ctx.wrongType(in, "an object");

        // Two keys that name one field: the first in the object's (sorted) order is used.
        std::array<const Json*, count> found{};
        for (auto it = in.begin(); it != in.end(); ++it) {
            const std::size_t index = detail::matchField<R>(ctx.style().keys, it.key());
            if (index < count && found[index] == nullptr) found[index] = &it.value();
        }

        bool ok = true;
        detail::forEachField(description, [&](std::size_t i, const auto& field) {
            if (!ok) return;
            ctx.pushKey(detail::wireKey<R>(ctx.style().keys, i));
            ok = detail::readField(field, found[i], out, ctx);
            ctx.pop();
        });
        return ok;
    }

    static bool write(const R& in, Json& out, Context& ctx) {
        static constexpr auto description = R::describe();
        out = Json::object();
        bool ok = true;
        detail::forEachField(description, [&](std::size_t i, const auto& field) {
            if (!ok) return;
            using M = typename std::decay_t<decltype(field)>::Member;
            const M& value = in.*field.member;
            const std::string& key = detail::wireKey<R>(ctx.style().keys, i);
            ctx.pushKey(key);
            if constexpr (std::decay_t<decltype(field)>::presence == Presence::optional) {
                if (value.has_value()) ok = Codec<typename M::value_type>::write(*value, out[key], ctx);
            } else {
                ok = Codec<M>::write(value, out[key], ctx);
            }
            ctx.pop();
        });
        return ok;
    }
};

}  // namespace norvale::contracts::coding
