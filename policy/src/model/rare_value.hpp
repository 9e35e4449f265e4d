#pragma once
// A field of a record that most records leave at its default, held as one pointer: null while the
// field holds its default, otherwise a value of its own. It reads and compares as the value itself,
// and an optional field also answers `if (field)` and `*field` as the optional would, so code and
// documents see exactly the value that was assigned.

#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace norvale::policy {

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

// `Default` returns the value a field holds when none was assigned; it must live for the program.
template <class T, const T& (*Default)()>
class RareValue {
public:
    RareValue() = default;
    RareValue(const RareValue& other) { assign(other.get()); }
    RareValue(RareValue&&) noexcept = default;
    RareValue& operator=(const RareValue& other) {
        if (this != &other) assign(other.get());
        return *this;
    }
    RareValue& operator=(RareValue&&) noexcept = default;
    ~RareValue() = default;

    // Implicit, as assigning the value itself.
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, RareValue> && std::constructible_from<T, U &&>)
    RareValue(U&& value) {
        assign(T(std::forward<U>(value)));
    }
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, RareValue> && std::constructible_from<T, U &&>)
    RareValue& operator=(U&& value) {
        assign(T(std::forward<U>(value)));
        return *this;
    }

    const T& get() const { return value_ ? *value_ : Default(); }
    operator const T&() const { return get(); }

    // As the optional it holds, for optional fields.
    explicit operator bool() const
        requires kIsOptional<T>
    {
        return get().has_value();
    }
    decltype(auto) operator*() const
        requires kIsOptional<T>
    {
        return *get();
    }

    friend bool operator==(const RareValue& a, const RareValue& b) { return a.get() == b.get(); }
    template <class U>
        requires(!std::same_as<std::remove_cvref_t<U>, RareValue>) && requires(const T& t, const U& u) { t == u; }
    friend bool operator==(const RareValue& a, const U& b) {
        return a.get() == b;
    }

private:
    void assign(T value) {
        if (value == Default()) value_.reset();
        else if (value_) *value_ = std::move(value);
        else value_ = std::make_unique<T>(std::move(value));
    }

    std::unique_ptr<T> value_;  // null while the field holds its default
};

}  // namespace norvale::policy
