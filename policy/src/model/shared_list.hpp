#pragma once
// A list with value semantics whose copies share one storage, for lists that many records of a
// compiled policy hold alike (the weekday rules every limit implied by a rule carries). Reading is as
// from a std::vector; writing through `operator[]` first gives the list storage of its own.

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace norvale::policy {

template <class T>
class SharedList {
public:
    using value_type = T;
    using iterator = typename std::vector<T>::const_iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    SharedList() = default;
    // Implicit: a list is given as a vector.
    SharedList(std::vector<T> items)
        : items_(items.empty() ? nullptr : std::make_shared<std::vector<T>>(std::move(items))) {}
    SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

    const std::vector<T>& items() const { return items_ ? *items_ : empty_list(); }
    const_iterator begin() const { return items().begin(); }
    const_iterator end() const { return items().end(); }
    std::size_t size() const { return items().size(); }
    bool empty() const { return items().empty(); }
    const T& operator[](std::size_t i) const { return items()[i]; }
    const T& at(std::size_t i) const { return items().at(i); }
    const T& front() const { return items().front(); }

    // Writable access to one entry; the list is copied first when another list shares it.
    T& operator[](std::size_t i) {
        if (items_.use_count() > 1) items_ = std::make_shared<std::vector<T>>(*items_);
        return (*items_)[i];
    }

    // Makes this list hold `other`'s storage; only for lists of equal entries.
    void share(const SharedList& other) { items_ = other.items_; }
    bool shares_with(const SharedList& other) const { return items_ == other.items_; }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.items_ == b.items_ || a.items() == b.items();
    }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) { return a.items() == b; }

private:
    static const std::vector<T>& empty_list() {
        static const std::vector<T> kEmpty;
        return kEmpty;
    }

    std::shared_ptr<std::vector<T>> items_;  // null for an empty list; written only when not shared
};

}  // namespace norvale::policy
