#pragma once
// One value of a transaction-log payload: a text, a whole number, a flag, a list of values, or null.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace norvale::agent {

class EmValue {
public:
    using Array = std::vector<EmValue>;
    using Storage = std::variant<std::nullptr_t, std::string, std::int64_t, bool, Array>;

    EmValue() : value_(nullptr) {}
    EmValue(std::nullptr_t) : value_(nullptr) {}
    EmValue(std::string text) : value_(std::move(text)) {}
    EmValue(const char* text) : value_(std::string(text ? text : "")) {}
    EmValue(bool flag) : value_(flag) {}
    // Any whole number; unsigned values above the largest signed 64-bit value are written as that.
    template <std::integral Number>
        requires(!std::same_as<Number, bool> && !std::same_as<Number, char>)
    EmValue(Number number) : value_(clamp(number)) {}
    EmValue(Array values) : value_(std::move(values)) {}

    static EmValue null() { return EmValue(); }
    static EmValue array(Array values) { return EmValue(std::move(values)); }

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(value_); }
    const std::string* string() const { return std::get_if<std::string>(&value_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value_); }
    const bool* boolean() const { return std::get_if<bool>(&value_); }
    const Array* values() const { return std::get_if<Array>(&value_); }
    const Storage& storage() const { return value_; }

    bool operator==(const EmValue&) const = default;

private:
    template <typename Number>
    static std::int64_t clamp(Number number) {
        if constexpr (std::is_unsigned_v<Number>) {
            constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(number) > largest ? largest : number);
        } else {
            return static_cast<std::int64_t>(number);
        }
    }

    Storage value_;
};

// A line's payload: values by key. Keys are written in byte order whatever order they were given in.
using EmPayload = std::map<std::string, EmValue>;

}  // namespace norvale::agent
