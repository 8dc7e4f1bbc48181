#pragma once

#include <stdint.h>

#include "KoreanExport.h"

// A growable array of fixed-size elements stored by value. Pointers handed
// out stay valid until the next operation that may grow the vector.
struct MyVector {
    int32_t count;
    void* data;
    int32_t elementSize;
    int32_t capacity;
};

// An owning growable array of heap-allocated MyVector records.
struct MyVectorAddr {
    int32_t count;
    MyVector** items;
    int32_t capacity;
};

KOFRONT_API int InitMyVector_kr(MyVector* vector, int elementSize);
KOFRONT_API int ClearMyVector_kr(MyVector* vector);
// Element index, or null outside 0 to count - 1.
KOFRONT_API void* GetValueMyVector_kr(MyVector* vector, int index);
KOFRONT_API int GetSizeMyVector_kr(MyVector* vector);
// Makes the capacity exactly n; n is never below count.
KOFRONT_API int SetSizeMyVector_kr(MyVector* vector, int n);
KOFRONT_API int SetValueMyVector_kr(MyVector* vector, const void* source, int index);
KOFRONT_API int PushBackMyVector_kr(MyVector* vector, const void* source);
// 1 when both indexes are in use (the elements are exchanged), else 0.
KOFRONT_API int SwapMyVector_kr(MyVector* vector, int a, int b);

KOFRONT_API int InitMyVectorAddr(MyVectorAddr* list);
KOFRONT_API int ClearMyVectorAddr(MyVectorAddr* list);
KOFRONT_API MyVector* GetValueMyVectorAddr(MyVectorAddr* list, int index);
KOFRONT_API int GetSizeMyVectorAddr(MyVectorAddr* list);
KOFRONT_API int SetSizeMyVectorAddr(MyVectorAddr* list, int n);
KOFRONT_API int SetValueMyVectorAddr(MyVectorAddr* list, MyVector* vector, int index);
KOFRONT_API int PushBackMyVectorAddr(MyVectorAddr* list, MyVector* vector);
