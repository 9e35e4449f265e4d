#pragma once
// A field of the app model that tells its observers when it changes, so the screens can redraw.
// Observers run on the UI thread, inside the assignment, after the new value is in place.

#include <concepts>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace norvale::app {

template <class T>
class Published {
public:
    using Observer = std::function<void(const T&)>;

    explicit Published(T initial = T{}) : value_(std::move(initial)) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    const T& operator()() const { return value_; }
    const T& get() const { return value_; }

    // Observers hear only real changes: assigning the value the field already holds says nothing.
    void set(T value) {
        if constexpr (std::equality_comparable<T>) {
// GCC 12 at -O2 takes a text moved into `value` for uninitialized where an assignment is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
            if (value == value_) return;
#pragma GCC diagnostic pop
        }
        value_ = std::move(value);
        for (std::size_t i = 0; i < observers_.size(); ++i) observers_[i](value_);
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    void observe(Observer observer) { observers_.push_back(std::move(observer)); }

private:
    T value_;
    std::vector<Observer> observers_;
};

}  // namespace norvale::app
