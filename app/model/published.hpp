#pragma once
// A field of the app model that tells its observers when it changes, so the screens can redraw.
// Observers run on the UI thread, inside the assignment, after the new value is in place. The model
// outlives most screens (a step view is made afresh on every step), so an observer may come with a
// test of whether its owner still lives; one whose owner has gone is dropped at the next change.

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
    using Alive = std::function<bool()>;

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
        // An observer may assign the field again; only the outermost assignment drops anything, so
        // no entry moves while a loop walks the list.
        if (notifying_ == 0) std::erase_if(observers_, [](const Entry& entry) { return entry.alive && !entry.alive(); });
        ++notifying_;
        for (std::size_t i = 0; i < observers_.size(); ++i) {
            if (!observers_[i].alive || observers_[i].alive()) observers_[i].observer(value_);
        }
        --notifying_;
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    void observe(Observer observer, Alive alive = {}) { observers_.push_back({std::move(observer), std::move(alive)}); }

    std::size_t observerCount() const { return observers_.size(); }

private:
    struct Entry {
        Observer observer;
        Alive alive;  // none: for the field's whole life
    };

    T value_;
    std::vector<Entry> observers_;
    int notifying_ = 0;
};

}  // namespace norvale::app
