#ifndef QUORVEX_DEVICE_PRODUCERCONSUMERLIST_H
#define QUORVEX_DEVICE_PRODUCERCONSUMERLIST_H

#include <cstddef>
#include <vector>

#include "Mutex.h"
#include "Noncopyable.h"

namespace quorvex {
namespace base {
namespace pclist {

// Hands an element back to whoever lent it, once the list is done with it.
// Called with the list's mutex held: it must not call back into the list.
template <class T>
class IListElementCleanup {
public:
    virtual ~IListElementCleanup() = default;
    virtual void cleanup(T* element) = 0;
};

// One element slot: on the produced chain or on the free chain.
template <class T>
struct ListNode {
    ListNode* next = nullptr;
    // Set while this node is the last one the consumer may read.
    bool visibleEnd = false;
    T element{};
    // Set once the cleanup hook has seen the element.
    bool cleaned = false;
};

// The consumer's face: it reads from current up to and including the node
// marked visible end, without the lock, and follows next no further.
template <class T>
class IConsumerListView {
public:
    typedef ListNode<T> Node;

    virtual ~IConsumerListView() = default;
    virtual void refresh() = 0;
    // The consumer is done with the block at front.
    virtual void release() = 0;

    Node* front = nullptr;
    Node* visibleEnd = nullptr;
    Node* current = nullptr;

protected:
    IConsumerListView(IListElementCleanup<T>* hook, Mutex* lock) : cleanup(hook), mutex(lock) {}

    IListElementCleanup<T>* const cleanup;
    Mutex* const mutex;
};

// The producer's face: appends, reclaims released nodes, empties the list.
template <class T>
class IProducerListView {
public:
    typedef ListNode<T> Node;

    virtual ~IProducerListView() = default;
    virtual void reclaim() = 0;

protected:
    IProducerListView(size_t capacity, Mutex* lock) : nodes(capacity), mutex(lock) {}

    Node* head = nullptr;
    Node* tail = nullptr;
    std::vector<Node> nodes;
    Node* freeNodes = nullptr;
    Mutex* const mutex;
};

// A single-producer single-consumer list over a fixed pool of nodes: push
// never allocates and a full list refuses at once; every element pushed is
// handed to the cleanup hook exactly once, when the consumer releases it or
// the list is cleared.
template <class T>
class ProducerConsumerList : public IConsumerListView<T>, public IProducerListView<T>, private Noncopyable {
public:
    typedef ListNode<T> Node;

    ProducerConsumerList(size_t capacity, IListElementCleanup<T>* hook)
        : IConsumerListView<T>(hook, &m_mutex), IProducerListView<T>(capacity, &m_mutex) {
        auto& nodes = this->nodes;
        for (size_t i = 0; i < nodes.size(); ++i)
            nodes[i].next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        this->freeNodes = nodes.empty() ? nullptr : &nodes[0];
    }

    // False when every node is in use; nothing changes then.
    bool push(const T& element) {
        reclaim();
        Node* node = this->freeNodes;
        if (!node) return false;
        this->freeNodes = node->next;
        node->next = nullptr;
        node->visibleEnd = false;
        node->cleaned = false;
        ScopedMutex lock(m_mutex);
        node->element = element;
        if (!this->tail) {
            this->head = node;
        } else {
            this->tail->next = node;
        }
        this->tail = node;
        return true;
    }

    void reclaim() override {
        Node* keep;
        {
            ScopedMutex lock(m_mutex);
            keep = this->front;
        }
        // Nodes before front are never read again and only the producer
        // moves the head, so this needs no lock.
        if (!keep) return;
        while (this->head && this->head != keep) {
            Node* node = this->head;
            this->head = node->next;
            if (!this->head) this->tail = nullptr;
            node->next = this->freeNodes;
            this->freeNodes = node;
        }
    }

    // Producer side, while the consumer is held off: every element not yet
    // released gets its cleanup call and every node is free again.
    void clear() {
        ScopedMutex lock(m_mutex);
        this->front = nullptr;
        this->visibleEnd = nullptr;
        // Nothing of the old chain may be read any more; the next refresh
        // starts from the producer's head.
        this->current = nullptr;
        while (Node* node = this->head) {
            this->head = node->next;
            if (this->cleanup && !node->cleaned) {
                this->cleanup->cleanup(&node->element);
                node->cleaned = true;
            }
            node->next = this->freeNodes;
            this->freeNodes = node;
        }
        this->tail = nullptr;
    }

    void refresh() override {
        ScopedMutex lock(m_mutex);
        if (this->visibleEnd) this->visibleEnd->visibleEnd = false;
        this->visibleEnd = this->tail;
        if (this->visibleEnd) this->visibleEnd->visibleEnd = true;
        if (!this->front) {
            this->front = this->current = this->head;
        } else if (this->front != this->current && this->visibleEnd != this->front) {
            this->front = this->current = this->front->next;
        }
    }

    void release() override {
        ScopedMutex lock(m_mutex);
        Node* f = this->front;
        if (!f) return;
        if (f != this->visibleEnd) {
            cleanupOnce(f);
            advanceCurrent();
            this->front = f->next;
        } else if (f == this->current) {
            if (this->cleanup && !f->cleaned) {
                cleanupOnce(f);
                advanceCurrent();
            } else {
                this->current = f->visibleEnd ? nullptr : f->next;
            }
        }
    }

    size_t capacity() const { return this->nodes.size(); }

private:
    void cleanupOnce(Node* node) {
        if (this->cleanup && !node->cleaned) {
            this->cleanup->cleanup(&node->element);
            node->cleaned = true;
        }
    }
    void advanceCurrent() {
        if (this->current) this->current = this->current->visibleEnd ? nullptr : this->current->next;
    }

    Mutex m_mutex{MutexRank_ProducerConsumerListMutex, "ProducerConsumerListMutex"};
};

}  // namespace pclist
}  // namespace base
}  // namespace quorvex

#endif
