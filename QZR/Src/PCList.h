#ifndef QZR_PCLIST_H
#define QZR_PCLIST_H

#include "PCMutex.h"

// A doubly linked list of untyped pointers with one cursor. The operations
// do not lock: the list is itself a recursive PCMutex that users hold around
// every sequence that must see it consistent. Programs built apart from the
// library call these operations and read m_count: the fields keep their
// order.
class PCList : public PCMutex {
public:
    struct PTNode {
        PTNode* prev;
        PTNode* next;
        const void* data;
    };

    PCList() : m_first(nullptr), m_last(nullptr), m_cursor(nullptr), m_count(0) {}
    // Frees nothing: Destroy comes first.
    ~PCList() override {}
    // Takes the lock, frees every node (not the data), empties the list and
    // destroys the lock semaphore.
    void Destroy() override;

    // 1, or 0 when the lock semaphore cannot be created.
    int Create();
    // Mode 0 before the cursor, 1 after it, 2 at the front; the new node
    // becomes the cursor. 0 with ERROR_INVALID_ARG for another mode, 0 when
    // no node can be allocated.
    int Add(const void* data, int mode);
    // The first node from the front holding data becomes the cursor; 1, or
    // 0 with the cursor unchanged.
    int Find(const void* data);
    // whence 0 from the first node (count >= 0), 1 from the cursor, 2 from
    // the last node (count <= 0); 0 with the cursor unchanged when no such
    // node exists, with ERROR_INVALID_ARG for another whence.
    int Seek(int count, int whence);
    // The cursor's data; null on an empty list.
    void* Data();
    // Removes the cursor's node; the cursor moves to the next node, or the
    // previous one when it was the last.
    void Delete();

    PTNode* m_first;
    PTNode* m_last;
    PTNode* m_cursor;  // null exactly when the list is empty
    int m_count;
};

#endif
