#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora {

// A set that iterates in the order its elements were first added; adding an element equal to one
// already held changes nothing. Equality is set equality, independent of order.
template <class T, class Hash = std::hash<T>>
class InsertionOrderedSet {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    InsertionOrderedSet() = default;
    InsertionOrderedSet(std::initializer_list<T> items) {
        for (const T& item : items) insert(item);
    }

    // True when the element was not held before.
    bool insert(T item) {
        const std::size_t h = Hash{}(item);
        if (find(item, h)) return false;
        byHash_.emplace(h, items_.size());
        items_.push_back(std::move(item));
        return true;
    }

    bool contains(const T& item) const { return find(item, Hash{}(item)); }

    std::size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const_iterator begin() const noexcept { return items_.begin(); }
    const_iterator end() const noexcept { return items_.end(); }
    // The elements in insertion order.
    const std::vector<T>& items() const noexcept { return items_; }

    bool operator==(const InsertionOrderedSet& other) const {
        if (items_.size() != other.items_.size()) return false;
        for (const T& item : items_) {
            if (!other.contains(item)) return false;
        }
        return true;
    }

private:
    bool find(const T& item, std::size_t h) const {
        const auto [first, last] = byHash_.equal_range(h);
        for (auto it = first; it != last; ++it) {
            if (items_[it->second] == item) return true;
        }
        return false;
    }

    std::vector<T> items_;
    std::unordered_multimap<std::size_t, std::size_t> byHash_;  // element hash -> position
};

}  // namespace velmora
