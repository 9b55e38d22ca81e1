// A typed set of values found by key, on uthash. It takes no lock.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

// An exhausted heap refuses the entry; the default would end the host's process.
#define HASH_NONFATAL_OOM 1
#include <uthash.h>

namespace orx {

// Keys are compared as bytes, so a key has no padding. Entries keep their address until they are erased, and are
// visited oldest first.
template <class Key, class Value>
class KeyedSet {
    static_assert(std::has_unique_object_representations_v<Key>);

public:
    struct Entry {
        const Key key;
        Value value;
    };

private:
    struct Node {
        Entry entry;
        UT_hash_handle hh;
    };
    static Node* Next(const Node* node) { return static_cast<Node*>(node->hh.next); }

public:
    class Iterator {
    public:
        explicit Iterator(Node* node) : node_(node) {}
        Entry& operator*() const { return node_->entry; }
        Entry* operator->() const { return &node_->entry; }
        void operator++() { node_ = Next(node_); }
        bool operator==(const Iterator&) const = default;

    private:
        Node* node_;
    };

    KeyedSet() = default;
    KeyedSet(KeyedSet&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
    KeyedSet& operator=(KeyedSet&& other) noexcept {
        std::swap(head_, other.head_);
        return *this;
    }
    ~KeyedSet() { Clear(); }

    Value* Find(const Key& key) const {
        Node* node = FindNode(key);
        return node != nullptr ? &node->entry.value : nullptr;
    }
    bool Contains(const Key& key) const { return FindNode(key) != nullptr; }

    // Stores `value` under `key`, in place of any earlier one; null when the heap is exhausted.
    Value* Put(const Key& key, Value value = {}) {
        if (Value* existing = Find(key)) return &(*existing = std::move(value));
        Node* node = new (std::nothrow) Node{{key, std::move(value)}, {}};
        if (node == nullptr) return nullptr;
        HASH_ADD_KEYPTR(hh, head_, &node->entry.key, sizeof(Key), node);
        if (node->hh.tbl != nullptr) return &node->entry.value;
        delete node;
        return nullptr;
    }

    // Whether the key was there.
    bool Erase(const Key& key) {
        Node* node = FindNode(key);
        if (node == nullptr) return false;
        Remove(node);
        return true;
    }

    // Erases the entries for which `matches(key, value)`, which must not change the set itself.
    template <class Predicate>
    void EraseIf(Predicate&& matches) {
        for (Node* node = head_; node != nullptr;) {
            Node* current = std::exchange(node, Next(node));
            if (matches(current->entry.key, current->entry.value)) Remove(current);
        }
    }

    void Clear() {
        while (head_ != nullptr) Remove(head_);
    }

    size_t Size() const { return HASH_COUNT(head_); }
    bool Empty() const { return head_ == nullptr; }
    Iterator begin() const { return Iterator(head_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    Node* FindNode(const Key& key) const {
        Node* node = nullptr;
        HASH_FIND(hh, head_, &key, sizeof(Key), node);
        return node;
    }

    void Remove(Node* node) {
        HASH_DEL(head_, node);
        delete node;
    }

    Node* head_ = nullptr;
};

// The value in a set of bare keys.
struct NoValue {};

}  // namespace orx
