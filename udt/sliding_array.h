#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <utility>
#include <vector>

namespace orx::udt {

// An array whose front slides forward in constant time per element. It takes memory only as far as it has been
// reached, so a quiet connection pays nothing for the windows it could use.
template <class T>
class SlidingArray {
public:
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    T& operator[](size_t index) { return cells_[cellOf(index)]; }
    const T& operator[](size_t index) const { return cells_[cellOf(index)]; }

    // Makes sure that reaching an index below `count` cannot fail.
    void reserve(size_t count) {
        if (count <= cells_.size()) return;
        std::vector<T> larger(std::bit_ceil(std::max(count, kFewestCells)));
        for (size_t i = 0; i < size_; ++i) larger[i] = std::move((*this)[i]);
        cells_ = std::move(larger);
        head_ = 0;
    }

    // The element at `index`; the array is first extended up to it with default values.
    T& reach(size_t index) {
        reserve(index + 1);
        size_ = std::max(size_, index + 1);
        return (*this)[index];
    }

    void pushBack(T value) { reach(size_) = std::move(value); }

    // Drops `count` elements, or all if there are fewer.
    void dropFront(size_t count) {
        count = std::min(count, size_);
        for (size_t i = 0; i < count; ++i) (*this)[i] = T{};
        head_ = cellOf(count);
        size_ -= count;
    }

private:
    static constexpr size_t kFewestCells = 16;

    size_t cellOf(size_t index) const { return (head_ + index) & (cells_.size() - 1); }

    std::vector<T> cells_;  // a power of two of them; those outside the array hold default values
    size_t head_ = 0;
    size_t size_ = 0;
};

}  // namespace orx::udt
