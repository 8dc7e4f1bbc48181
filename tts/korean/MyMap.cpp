#include "MyMap.h"

#include <stdlib.h>
#include <string.h>

namespace {

const size_t kKeyBytes = 15;

const MyMapEntry* searchBucket(const MyMapBucket* bucket, const char* key) {
    for (const MyMapEntry& entry : bucket->entries)
        if (entry.key[0] != 0 && strncmp(entry.key, key, kKeyBytes) == 0) return &entry;
    return nullptr;
}

bool insertBucket(MyMapBucket* bucket, const char* key, int value) {
    for (MyMapEntry& entry : bucket->entries) {
        if (entry.key[0] != 0) continue;
        strncpy(entry.key, key, kKeyBytes);
        entry.key[kKeyBytes] = 0;
        entry.value = value;
        return true;
    }
    return false;
}

bool usable(const MyMap* map) {
    return map->bucketCount > 0 && map->buckets != nullptr;
}

}  // namespace

int InitMyMap(MyMap* map) {
    map->bucketCount = 0;
    map->buckets = nullptr;
    return 0;
}

int AllocateMyMap(MyMap* map, int n) {
    map->bucketCount = n;
    map->buckets = nullptr;
    if (n <= 0) return 0;
    map->buckets = static_cast<MyMapBucket**>(malloc(static_cast<size_t>(n) * sizeof(MyMapBucket*)));
    if (map->buckets == nullptr) abort();
    for (int b = 0; b < n; ++b) {
        MyMapBucket* bucket = static_cast<MyMapBucket*>(malloc(sizeof(MyMapBucket)));
        if (bucket == nullptr) abort();
        for (MyMapEntry& entry : bucket->entries) {
            memset(entry.key, 0, sizeof entry.key);
            entry.value = -1;
        }
        map->buckets[b] = bucket;
    }
    return 0;
}

unsigned HashFuncMyMap(MyMap* map, const char* key) {
    uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(key); *p != 0; ++p)
        h = h * 257u + *p;
    return h % static_cast<uint32_t>(map->bucketCount);
}

int SearchMyMap(MyMap* map, const char* key) {
    if (!usable(map)) return -1;
    const unsigned h = HashFuncMyMap(map, key);
    const MyMapEntry* found = searchBucket(map->buckets[h], key);
    if (found == nullptr && h + 1 < static_cast<unsigned>(map->bucketCount))
        found = searchBucket(map->buckets[h + 1], key);
    return found == nullptr ? -1 : found->value;
}

int InsertMyMap(MyMap* map, const char* key, int value) {
    if (!usable(map)) return -1;
    const unsigned h = HashFuncMyMap(map, key);
    if (insertBucket(map->buckets[h], key, value)) return 0;
    if (h + 1 < static_cast<unsigned>(map->bucketCount) && insertBucket(map->buckets[h + 1], key, value))
        return 0;
    return -1;
}

int ClearMyMap(MyMap* map) {
    if (map->buckets != nullptr) {
        for (int b = 0; b < map->bucketCount; ++b) free(map->buckets[b]);
        free(map->buckets);
    }
    map->bucketCount = 0;
    map->buckets = nullptr;
    return 0;
}
