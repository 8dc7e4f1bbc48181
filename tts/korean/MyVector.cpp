#include "MyVector.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Storage is never grown in place: a new block of exactly the new capacity
// receives the elements in use, and the old block goes.
void* regrow(void* old, int used, int capacity, size_t slotSize) {
    void* block = malloc(static_cast<size_t>(capacity) * slotSize);
    if (block == nullptr) abort();
    if (old != nullptr && used > 0) memcpy(block, old, static_cast<size_t>(used) * slotSize);
    free(old);
    return block;
}

char* slot(MyVector* vector, int index) {
    return static_cast<char*>(vector->data) + static_cast<size_t>(index) * vector->elementSize;
}

}  // namespace

int InitMyVector_kr(MyVector* vector, int elementSize) {
    vector->count = 0;
    vector->data = nullptr;
    vector->elementSize = elementSize;
    vector->capacity = 0;
    return 0;
}

int ClearMyVector_kr(MyVector* vector) {
    if (vector->capacity != 0 && vector->data != nullptr) free(vector->data);
    vector->count = 0;
    vector->data = nullptr;
    vector->capacity = 0;
    return 0;
}

void* GetValueMyVector_kr(MyVector* vector, int index) {
    if (index < 0 || index >= vector->count) return nullptr;
    return slot(vector, index);
}

int GetSizeMyVector_kr(MyVector* vector) {
    return vector->count;
}

int SetSizeMyVector_kr(MyVector* vector, int n) {
    if (n > vector->count) vector->data = regrow(vector->data, vector->count, n, vector->elementSize);
    vector->capacity = n;
    return 0;
}

int SetValueMyVector_kr(MyVector* vector, const void* source, int index) {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(vector->capacity)) {
        const int capacity = 2 * index + 1;
        vector->data = regrow(vector->data, vector->count, capacity, vector->elementSize);
        vector->capacity = capacity;
    }
    memcpy(slot(vector, index), source, vector->elementSize);
    if (index >= vector->count) vector->count = index + 1;
    return 0;
}

int PushBackMyVector_kr(MyVector* vector, const void* source) {
    if (vector->count == vector->capacity) {
        const int capacity = vector->capacity == 0 ? 10 : 2 * vector->capacity;
        vector->data = regrow(vector->data, vector->count, capacity, vector->elementSize);
        vector->capacity = capacity;
    }
    memcpy(slot(vector, vector->count), source, vector->elementSize);
    ++vector->count;
    return 0;
}

int SwapMyVector_kr(MyVector* vector, int a, int b) {
    if (a < 0 || b < 0 || a >= vector->count || b >= vector->count) return 0;
    if (a == b) return 1;
    char* x = slot(vector, a);
    char* y = slot(vector, b);
    for (int i = 0; i < vector->elementSize; ++i) {
        const char t = x[i];
        x[i] = y[i];
        y[i] = t;
    }
    return 1;
}

int InitMyVectorAddr(MyVectorAddr* list) {
    list->count = 0;
    list->items = nullptr;
    list->capacity = 0;
    return 0;
}

int ClearMyVectorAddr(MyVectorAddr* list) {
    if (list->capacity != 0) {
        for (int i = 0; i < list->count; ++i) {
            if (list->items[i] == nullptr) continue;
            ClearMyVector_kr(list->items[i]);
            free(list->items[i]);
        }
        free(list->items);
    }
    list->count = 0;
    list->items = nullptr;
    list->capacity = 0;
    return 0;
}

MyVector* GetValueMyVectorAddr(MyVectorAddr* list, int index) {
    if (index < 0 || index >= list->count) return nullptr;
    return list->items[index];
}

int GetSizeMyVectorAddr(MyVectorAddr* list) {
    return list->count;
}

int SetSizeMyVectorAddr(MyVectorAddr* list, int n) {
    if (n > list->count)
        list->items = static_cast<MyVector**>(regrow(list->items, list->count, n, sizeof(MyVector*)));
    list->capacity = n;
    return 0;
}

int SetValueMyVectorAddr(MyVectorAddr* list, MyVector* vector, int index) {
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(list->capacity)) {
        const int capacity = 2 * index + 1;
        list->items = static_cast<MyVector**>(regrow(list->items, list->count, capacity, sizeof(MyVector*)));
        list->capacity = capacity;
    }
    // Slots skipped over by a far index hold nothing until set.
    for (int i = list->count; i < index; ++i) list->items[i] = nullptr;
    list->items[index] = vector;
    if (index >= list->count) list->count = index + 1;
    return 0;
}

int PushBackMyVectorAddr(MyVectorAddr* list, MyVector* vector) {
    if (list->count == list->capacity) {
        const int capacity = list->capacity == 0 ? 10 : 2 * list->capacity;
        list->items = static_cast<MyVector**>(regrow(list->items, list->count, capacity, sizeof(MyVector*)));
        list->capacity = capacity;
    }
    list->items[list->count++] = vector;
    return 0;
}
