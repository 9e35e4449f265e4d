#pragma once
// The one mechanism by which every document record of the engine is read and written.
//
// A record describes itself once, with a static `describe()` that names it and lists its fields in
// declaration order:
//
//     struct DayLimitRuleRequest {
//         std::vector<std::int32_t> days_of_week;
//         std::optional<std::int32_t> daily_limit_minutes;
//         bool enabled = true;
//
//         static constexpr auto describe() {
//             using R = DayLimitRuleRequest;
//             return doc::record<R>("DayLimitRuleRequest",
//                                   doc::required("days_of_week", &R::days_of_week),
//                                   doc::optional("daily_limit_minutes", &R::daily_limit_minutes),
//                                   doc::defaulted("enabled", &R::enabled, [] { return true; }));
//         }
//     };
//
// From that one description come the object-form reader, the array-form reader and the compact
// writer. The rules they share:
// - keys match exactly; undeclared keys are skipped; a declared key given twice is refused (a tree
//   from `parse_value` never holds one); members are visited in the order the tree holds them;
// - required fields must be present and not null, optional ones may be absent or null (none),
//   defaulted ones take their default when absent; the first missing required field in
//   declaration order is named;
// - the array form gives the fields in declaration order; it may stop short only where every later
//   field is defaulted or declared `optional_trailing`, and may not be longer ("struct <Name> with
//   <N> elements");
// - integers have no fraction or exponent and must fit their width;
// - enumerations are texts, byte for byte, or a one-key object whose key is the text and whose
//   value is null;
// - written records are compact, fields in declaration order, none as null, empty lists as [];
//   only a field declared `omitted_when_empty` is left out instead while it is none or empty.
//
// Enumerations describe themselves with a free function found by argument-dependent lookup:
//
//     constexpr auto describe_enum(MatchMode) {
//         return doc::enumeration<MatchMode>("MatchMode", {{{MatchMode::strong, "strong"},
//                                                           {MatchMode::provisional, "provisional"}}});
//     }

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "doc/json.hpp"
#include "doc/read_context.hpp"
#include "doc/writer.hpp"

namespace norvale::policy::doc {

// ---------------------------------------------------------------------------------------------
// Field and record descriptions

enum class Presence { required, optional, defaulted, omitted_when_empty };

struct ValueInitialized {};

template <class R, class M, class Default>
struct FieldDesc {
    using Record = R;
    using Member = M;

    std::string_view key;
    M R::*member;
    Presence presence;
    Default make_default;
    // The array form may end before this field, which then takes its default.
    bool may_end_array;

    void apply_default(R& out) const {
        if constexpr (std::is_invocable_v<const Default&>) {
            out.*member = make_default();
        } else {
            out.*member = M{};
        }
    }
};

// Must be present and not null.
template <class R, class M>
constexpr auto required(std::string_view key, M R::*member) {
    return FieldDesc<R, M, ValueInitialized>{key, member, Presence::required, {}, false};
}

// May be absent or null, both giving none. In the array form its element must still be given.
template <class R, class M>
constexpr auto optional(std::string_view key, std::optional<M> R::*member) {
    return FieldDesc<R, std::optional<M>, ValueInitialized>{key, member, Presence::optional, {}, false};
}

// Optional, and the array form may also end before it, giving none. For a record whose array form
// grew a field at its end while shorter arrays from older senders must still read.
template <class R, class M>
constexpr auto optional_trailing(std::string_view key, std::optional<M> R::*member) {
    return FieldDesc<R, std::optional<M>, ValueInitialized>{key, member, Presence::optional, {}, true};
}

// Takes the value-initialized default (false, 0, empty, none) when absent, also at the end of the
// array form.
template <class R, class M>
constexpr auto defaulted(std::string_view key, M R::*member) {
    return FieldDesc<R, M, ValueInitialized>{key, member, Presence::defaulted, {}, true};
}

// An optional value or a list that is left out of the written record while it is none or empty, for
// documents whose keys are present only when they carry something. Read like a defaulted field: an
// absent key gives none or an empty list.
template <class R, class M>
constexpr auto omitted_when_empty(std::string_view key, M R::*member) {
    static_assert(requires(const M& m) { m.has_value(); } || requires(const M& m) { m.empty(); },
                  "only an optional value or a list can be left out");
    return FieldDesc<R, M, ValueInitialized>{key, member, Presence::omitted_when_empty, {}, true};
}

// Takes `make_default()` when absent, also at the end of the array form.
template <class R, class M, class Default>
    requires std::is_invocable_r_v<M, const Default&>
constexpr auto defaulted(std::string_view key, M R::*member, Default make_default) {
    return FieldDesc<R, M, Default>{key, member, Presence::defaulted, make_default, true};
}

template <class R, class... Fields>
struct RecordDesc {
    static constexpr std::size_t size = sizeof...(Fields);
    std::string_view name;
    std::tuple<Fields...> fields;
};

template <class R, class... Fields>
constexpr auto record(std::string_view name, Fields... fields) {
    static_assert((std::is_same_v<typename Fields::Record, R> && ...), "every field must belong to the record");
    return RecordDesc<R, Fields...>{name, std::tuple<Fields...>{fields...}};
}

template <class E>
struct EnumText {
    E value;
    std::string_view text;
};

template <class E, std::size_t N>
struct EnumDesc {
    std::string_view name;
    std::array<EnumText<E>, N> values;
};

template <class E, std::size_t N>
constexpr auto enumeration(std::string_view name, const EnumText<E> (&values)[N]) {
    EnumDesc<E, N> desc{name, {}};
    for (std::size_t i = 0; i < N; ++i) desc.values[i] = values[i];
    return desc;
}

template <class T>
concept DescribedRecord = requires { T::describe(); };

template <class T>
concept DescribedEnum = std::is_enum_v<T> && requires { describe_enum(T{}); };

// The text of an enumeration value, as it is written.
template <DescribedEnum E>
constexpr std::string_view enum_text(E value) {
    for (const auto& entry : describe_enum(E{}).values) {
        if (entry.value == value) return entry.text;
    }
    return {};
}

// The value whose text is `text`, matched byte for byte; none for any other text. For texts that
// select something without being read as a field (an event's type, for instance).
template <DescribedEnum E>
constexpr std::optional<E> enum_from_text(std::string_view text) {
    for (const auto& entry : describe_enum(E{}).values) {
        if (entry.text == text) return entry.value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Codecs: how one field type is read from a tree and written

template <class T>
struct Codec;

template <>
struct Codec<bool> {
    static bool read(const Json& value, bool& out, ReadContext& ctx) {
        if (!value.is_boolean()) return ctx.invalid_type(value, "a boolean");
        out = value.get<bool>();
        return true;
    }
    static void write(JsonWriter& writer, bool value) { writer.boolean(value); }
};

template <>
struct Codec<std::string> {
    static bool read(const Json& value, std::string& out, ReadContext& ctx) {
        if (!value.is_string()) return ctx.invalid_type(value, "a string");
        if (ctx.may_take()) {
            // The tree is the reader's own (see ReadContext::allow_taking).
            out = std::move(const_cast<std::string&>(value.get_ref<const std::string&>()));
        } else {
            out = value.get_ref<const std::string&>();
        }
        return true;
    }
    static void write(JsonWriter& writer, const std::string& value) { writer.string(value); }
};

template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
    else return "u8";
}

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
    static bool read(const Json& value, I& out, ReadContext& ctx) {
        if (!value.is_number_integer()) return ctx.invalid_type(value, integer_name<I>());
        if (value.is_number_unsigned()) {
            const auto v = value.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return out_of_range(value, ctx);
            out = static_cast<I>(v);
        } else {
            const auto v = value.get<std::int64_t>();
            if (!std::in_range<I>(v)) return out_of_range(value, ctx);
            out = static_cast<I>(v);
        }
        return true;
    }
    static void write(JsonWriter& writer, I value) {
        if constexpr (std::is_signed_v<I>) writer.integer(value);
        else writer.unsigned_integer(value);
    }

private:
    static bool out_of_range(const Json& value, ReadContext& ctx) {
        std::string message = "invalid value: " + describe_value(value) + ", expected ";
        message.append(integer_name<I>());
        return ctx.fail(value, message);
    }
};

template <>
struct Codec<double> {
    static bool read(const Json& value, double& out, ReadContext& ctx) {
        if (!value.is_number()) return ctx.invalid_type(value, "f64");
        out = value.get<double>();
        return true;
    }
    static void write(JsonWriter& writer, double value) { writer.number(value); }
};

// A sub-document kept as a JSON value: repeated keys resolved (last wins) and keys sorted, its
// whole nesting counted against the limit.
template <>
struct Codec<Json> {
    static bool read(const Json& value, Json& out, ReadContext& ctx) {
        if (ctx.depth() + nesting_depth(value, kMaxReadDepth) > kMaxReadDepth) {
            return ctx.fail(value, "nesting deeper than " + std::to_string(kMaxReadDepth) + " levels");
        }
        if (ctx.may_take()) ctx.take_later(value, out);
        else out = normalized_value(value);
        return true;
    }
    static void write(JsonWriter& writer, const Json& value) { writer.value(value); }
};

template <class T>
struct Codec<std::optional<T>> {
    static bool read(const Json& value, std::optional<T>& out, ReadContext& ctx) {
        if (value.is_null()) {
            out.reset();
            return true;
        }
        return Codec<T>::read(value, out.emplace(), ctx);
    }
    static void write(JsonWriter& writer, const std::optional<T>& value) {
        if (value) Codec<T>::write(writer, *value);
        else writer.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static bool read(const Json& value, std::vector<T>& out, ReadContext& ctx) {
        if (!value.is_array()) return ctx.invalid_type(value, "a sequence");
        if (!ctx.enter(value)) return false;
        const auto& items = value.get_ref<const Json::array_t&>();
        out.clear();
        out.reserve(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            ctx.push_index(i);
            const bool ok = Codec<T>::read(items[i], out.emplace_back(), ctx);
            ctx.pop();
            if (!ok) return false;
        }
        ctx.leave();
        return true;
    }
    static void write(JsonWriter& writer, const std::vector<T>& values) {
        writer.begin_array();
        for (const T& value : values) Codec<T>::write(writer, value);
        writer.end_array();
    }
};

template <DescribedEnum E>
struct Codec<E> {
    static bool read(const Json& value, E& out, ReadContext& ctx) {
        static constexpr auto desc = describe_enum(E{});
        const std::string* text = nullptr;
        if (value.is_string()) {
            text = &value.get_ref<const std::string&>();
        } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
            text = &value.begin().key();
        } else {
            return ctx.invalid_type(value, "enum " + std::string(desc.name));
        }
        for (const auto& entry : desc.values) {
            if (*text == entry.text) {
                out = entry.value;
                return true;
            }
        }
        std::string message = "unknown variant ";
        append_json_string(message, *text);
        message.append(", expected one of ");
        for (std::size_t i = 0; i < desc.values.size(); ++i) {
            if (i > 0) message.append(", ");
            message.append("`").append(desc.values[i].text).append("`");
        }
        return ctx.fail(value, message);
    }
    static void write(JsonWriter& writer, E value) { writer.string(enum_text(value)); }
};

// ---------------------------------------------------------------------------------------------
// Records

namespace detail {

template <class Desc, class Fn, std::size_t... I>
void for_each_field(const Desc& desc, Fn&& fn, std::index_sequence<I...>) {
    (fn(I, std::get<I>(desc.fields)), ...);
}

template <class Desc, class Fn>
void for_each_field(const Desc& desc, Fn&& fn) {
    for_each_field(desc, fn, std::make_index_sequence<Desc::size>{});
}

// The index of the field named `key`; Desc::size when no field has the name.
template <class Desc, std::size_t... I>
constexpr std::size_t field_index(const Desc& desc, std::string_view key, std::index_sequence<I...>) {
    std::size_t found = Desc::size;
    if constexpr (sizeof...(I) > 0) {
        (void)((std::get<I>(desc.fields).key == key ? (found = I, true) : false) || ...);
    } else {
        (void)desc;
        (void)key;
    }
    return found;
}

template <class Desc>
constexpr std::size_t field_index(const Desc& desc, std::string_view key) {
    return field_index(desc, key, std::make_index_sequence<Desc::size>{});
}

// The field names of a record, in declared order.
template <class Desc, std::size_t... I>
constexpr std::array<std::string_view, Desc::size> field_keys(const Desc& desc, std::index_sequence<I...>) {
    return {std::get<I>(desc.fields).key...};
}

template <class Desc>
constexpr std::array<std::string_view, Desc::size> field_keys(const Desc& desc) {
    return field_keys(desc, std::make_index_sequence<Desc::size>{});
}

// True when no field name holds a character JSON escapes.
template <class Desc>
constexpr bool keys_are_plain(const Desc& desc) {
    for (const std::string_view key : field_keys(desc)) {
        for (const char c : key) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
        }
    }
    return true;
}

// Calls fn with the field at `index`.
template <class Desc, class Fn, std::size_t... I>
void with_field_at(const Desc& desc, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
    if constexpr (sizeof...(I) > 0) {
        (void)((I == index ? (fn(std::get<I>(desc.fields)), true) : false) || ...);
    } else {
        (void)desc;
        (void)index;
        (void)fn;
    }
}

template <class Desc, class Fn>
void with_field_at(const Desc& desc, std::size_t index, Fn&& fn) {
    with_field_at(desc, index, fn, std::make_index_sequence<Desc::size>{});
}

// True for a none optional or an empty list: what an omitted_when_empty field leaves out.
template <class M>
bool is_empty_value(const M& value) {
    if constexpr (requires { value.has_value(); }) {
        return !value.has_value();
    } else if constexpr (requires { value.empty(); }) {
        return value.empty();
    } else {
        return false;
    }
}

inline std::string invalid_length(std::size_t count, std::string_view name, std::size_t fields) {
    return "invalid length " + std::to_string(count) + ", expected struct " + std::string(name) + " with " +
           std::to_string(fields) + " elements";
}

}  // namespace detail

template <DescribedRecord R>
struct Codec<R> {
    static bool read(const Json& value, R& out, ReadContext& ctx) {
        static constexpr auto desc = R::describe();
        if (value.is_object()) {
            if (!ctx.enter(value)) return false;
            if (!read_object(value, out, ctx, desc)) return false;
            ctx.leave();
            return true;
        }
        if (value.is_array()) {
            if (!ctx.enter(value)) return false;
            if (!read_array(value, out, ctx, desc)) return false;
            ctx.leave();
            return true;
        }
        return ctx.invalid_type(value, "struct " + std::string(desc.name));
    }

    static void write(JsonWriter& writer, const R& value) {
        static constexpr auto desc = R::describe();
        static constexpr bool plain_keys = detail::keys_are_plain(desc);
        writer.begin_object();
        detail::for_each_field(desc, [&](std::size_t, const auto& field) {
            using M = typename std::decay_t<decltype(field)>::Member;
            if (field.presence == Presence::omitted_when_empty && detail::is_empty_value(value.*field.member)) return;
            if constexpr (plain_keys) {
                writer.plain_key(field.key);
            } else {
                writer.key(field.key);
            }
            Codec<M>::write(writer, value.*field.member);
        });
        writer.end_object();
    }

private:
    template <class Desc>
    static bool read_object(const Json& value, R& out, ReadContext& ctx, const Desc& desc) {
        std::array<bool, Desc::size> seen{};
        const auto& members = static_cast<const Json::object_t::Container&>(value.get_ref<const Json::object_t&>());
        for (std::size_t member = 0; member < members.size(); ++member) {
            const auto& [key, item] = members[member];
            const std::size_t index = detail::field_index(desc, key);
            if (index == Desc::size) continue;  // undeclared key: skipped
            if (seen[index]) return ctx.fail(value, member, "duplicate field `" + key + "`");
            seen[index] = true;
            bool ok = true;
            detail::with_field_at(desc, index, [&](const auto& field) {
                using M = typename std::decay_t<decltype(field)>::Member;
                ctx.push_key(field.key);
                ok = Codec<M>::read(item, out.*field.member, ctx);
                ctx.pop();
            });
            if (!ok) return false;
        }
        bool ok = true;
        detail::for_each_field(desc, [&](std::size_t i, const auto& field) {
            if (!ok || seen[i]) return;
            switch (field.presence) {
                case Presence::required: ok = ctx.fail(value, "missing field `" + std::string(field.key) + "`"); break;
                case Presence::optional:
                case Presence::defaulted:
                case Presence::omitted_when_empty: field.apply_default(out); break;
            }
        });
        return ok;
    }

    template <class Desc>
    static bool read_array(const Json& value, R& out, ReadContext& ctx, const Desc& desc) {
        const auto& items = value.get_ref<const Json::array_t&>();
        bool ok = true;
        detail::for_each_field(desc, [&](std::size_t i, const auto& field) {
            if (!ok) return;
            using M = typename std::decay_t<decltype(field)>::Member;
            if (i < items.size()) {
                ctx.push_index(i);
                ok = Codec<M>::read(items[i], out.*field.member, ctx);
                ctx.pop();
            } else if (field.may_end_array) {
                field.apply_default(out);
            } else {
                ok = ctx.fail(value, detail::invalid_length(items.size(), desc.name, Desc::size));
            }
        });
        if (ok && items.size() > Desc::size) {
            ok = ctx.fail(value, detail::invalid_length(items.size(), desc.name, Desc::size));
        }
        return ok;
    }
};

// Keys looked up by name beside a record: reads each field of `R` whose key `value` holds with a
// value of the field's type, and leaves every other field at its default (optional fields none).
// A value of another type counts as absent, so this never fails; an array or scalar holds no keys.
// When a key occurs more than once, its last occurrence decides.
template <DescribedRecord R>
R read_beside(const Json& value) {
    static constexpr auto desc = R::describe();
    R out{};
    detail::for_each_field(desc, [&](std::size_t, const auto& field) { field.apply_default(out); });
    if (!value.is_object()) return out;
    const auto& members = static_cast<const Json::object_t::Container&>(value.get_ref<const Json::object_t&>());
    for (const auto& [key, item] : members) {
        const std::size_t index = detail::field_index(desc, key);
        if (index == std::remove_cvref_t<decltype(desc)>::size) continue;
        detail::with_field_at(desc, index, [&](const auto& field) {
            using M = typename std::decay_t<decltype(field)>::Member;
            ReadContext ctx;
            M read{};
            if (Codec<M>::read(item, read, ctx)) out.*field.member = std::move(read);
            else field.apply_default(out);
        });
    }
    return out;
}

}  // namespace norvale::policy::doc
