#pragma once
// A list with value semantics whose copies share one storage, for lists that many records of a
// compiled policy hold alike (the weekday rules every limit implied by a rule carries, the path lists
// and windows of rules). Reading is as from a read-only array; writing through `operator[]` first
// gives the list storage of its own.
//
// A list is one pointer: an empty list holds none, any other a single block with a reference count,
// the length and the entries, so that a policy of many rules pays nothing for the lists most rules
// leave empty.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

namespace norvale::policy {

template <class T>
class SharedList {
public:
    using value_type = T;
    using iterator = const T*;
    using const_iterator = const T*;

    SharedList() = default;
    // Implicit: a list is given as a vector.
    SharedList(std::vector<T> items) : block_(make_block(items.size(), std::make_move_iterator(items.begin()))) {}
    SharedList(std::initializer_list<T> items) : block_(make_block(items.size(), items.begin())) {}
    SharedList(const SharedList& other) noexcept : block_(other.block_) { retain(); }
    SharedList(SharedList&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    SharedList& operator=(const SharedList& other) noexcept {
        if (block_ != other.block_) {
            release();
            block_ = other.block_;
            retain();
        }
        return *this;
    }
    SharedList& operator=(SharedList&& other) noexcept {
        if (this != &other) {
            release();
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    ~SharedList() { release(); }

    std::span<const T> items() const { return {begin(), size()}; }
    const_iterator begin() const { return block_ == nullptr ? nullptr : entries(block_); }
    const_iterator end() const { return begin() + size(); }
    std::size_t size() const { return block_ == nullptr ? 0 : block_->size; }
    bool empty() const { return block_ == nullptr; }
    const T& operator[](std::size_t i) const { return entries(block_)[i]; }
    const T& at(std::size_t i) const {
        if (i >= size()) throw std::out_of_range("SharedList::at");
        return entries(block_)[i];
    }
    const T& front() const { return entries(block_)[0]; }

    // Writable access to one entry; the list is copied first when another list shares it.
    T& operator[](std::size_t i) {
        if (block_->references.load(std::memory_order_acquire) > 1) {
            Block* own = make_block(block_->size, entries(block_));
            release();
            block_ = own;
        }
        return entries(block_)[i];
    }

    // Makes this list hold `other`'s storage; only for lists of equal entries.
    void share(const SharedList& other) { *this = other; }
    bool shares_with(const SharedList& other) const { return block_ == other.block_; }

    friend bool operator==(const SharedList& a, const SharedList& b) {
        return a.block_ == b.block_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const SharedList& a, const std::vector<T>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    // Eight bytes of header: a list of one text then fits the allocator's next smaller block size.
    struct alignas(8) Block {
        std::atomic<std::uint32_t> references;
        std::uint32_t size;
    };
    static_assert(alignof(T) <= alignof(Block), "entries are placed right after the block header");

    static T* entries(Block* block) { return reinterpret_cast<T*>(block + 1); }

    // A block holding copies (or, through move iterators, the moved values) of `count` entries from
    // `from`; none for an empty list.
    template <class Iterator>
    static Block* make_block(std::size_t count, Iterator from) {
        if (count == 0) return nullptr;
        if (count > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("SharedList too long");
        void* memory = ::operator new(sizeof(Block) + count * sizeof(T));
        Block* block = ::new (memory) Block{{1}, static_cast<std::uint32_t>(count)};
        try {
            std::uninitialized_copy_n(from, count, entries(block));
        } catch (...) {
            block->~Block();
            ::operator delete(memory);
            throw;
        }
        return block;
    }

    void retain() const noexcept {
        if (block_ != nullptr) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (block_ == nullptr) return;
        if (block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::destroy_n(entries(block_), block_->size);
            block_->~Block();
            ::operator delete(static_cast<void*>(block_));
        }
        block_ = nullptr;
    }

    Block* block_ = nullptr;  // null for an empty list; written only when not shared
};

}  // namespace norvale::policy
