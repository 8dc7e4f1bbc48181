#pragma once

#include <stdint.h>

#include "KoreanExport.h"

// One bucket of a MyMap: five entries of a key (at most 15 bytes and a NUL)
// and its value. An entry is free while its key is empty.
struct MyMapEntry {
    char key[16];
    int32_t value;
};

struct MyMapBucket {
    MyMapEntry entries[5];
};

// A hash map from short text keys to 32-bit integers with a fixed number of
// buckets; a full bucket spills into the one after it, and no further.
struct MyMap {
    int32_t bucketCount;
    MyMapBucket** buckets;
};

KOFRONT_API int InitMyMap(MyMap* map);
// Allocates n empty buckets; the map must be fresh or cleared.
KOFRONT_API int AllocateMyMap(MyMap* map, int n);
KOFRONT_API unsigned HashFuncMyMap(MyMap* map, const char* key);
// The value stored for the key (its first 15 bytes), or -1.
KOFRONT_API int SearchMyMap(MyMap* map, const char* key);
// 0 when stored, -1 when the key's bucket and the next are full.
KOFRONT_API int InsertMyMap(MyMap* map, const char* key, int value);
KOFRONT_API int ClearMyMap(MyMap* map);
