// A first-in, first-out list of blocks, linked through their own `Node* next`, so that queueing never allocates.
#pragma once

#include <cstdint>
#include <utility>

#include "vos/os_block.h"
#include "vos/os_int.h"

namespace orx {

// Owns its nodes. With a lock of its own it may be used from any thread; without one its owner guards it.
template <class Node>
class QUEUE {
public:
    class Iterator {
    public:
        explicit Iterator(Node* node) : node_(node) {}
        Node& operator*() const { return *node_; }
        void operator++() { node_ = node_->next; }
        bool operator==(const Iterator&) const = default;

    private:
        Node* node_;
    };

    QUEUE() = default;
    explicit QUEUE(LOCK_NO lock) : lock_(lock) {}
    QUEUE(const QUEUE&) = delete;
    QUEUE& operator=(const QUEUE&) = delete;
    ~QUEUE() { Clear(); }

    void Push(BlockPtr<Node> owned) {
        const LockGuard guard(lock_);
        Node* node = owned.release();
        node->next = nullptr;
        (tail_ != nullptr ? tail_->next : head_) = node;
        tail_ = node;
        ++count_;
    }

    // The oldest node; null when there is none.
    BlockPtr<Node> Pop() {
        const LockGuard guard(lock_);
        Node* node = head_;
        if (node == nullptr) return nullptr;
        head_ = std::exchange(node->next, nullptr);
        if (head_ == nullptr) tail_ = nullptr;
        --count_;
        return BlockPtr<Node>(node);
    }

    uint32_t GetCount() const {
        const LockGuard guard(lock_);
        return count_;
    }

    // Frees the nodes for which `matches(node)`; the others keep their order.
    template <class Predicate>
    void RemoveIf(Predicate&& matches) {
        const LockGuard guard(lock_);
        for (uint32_t left = count_; left > 0; --left) {
            if (BlockPtr<Node> node = Pop(); !matches(*node)) Push(std::move(node));
        }
    }

    void Clear() {
        while (Pop()) {
        }
    }

    // Walking takes no lock.
    Iterator begin() const { return Iterator(head_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    LOCK_NO lock_ = LOCK_NO::kNone;
    uint32_t count_ = 0;
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
};

}  // namespace orx
