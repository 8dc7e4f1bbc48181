#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "MyMap.h"
#include "MyVector.h"

namespace {

struct Vector {
    Vector() { InitMyVector_kr(&v, sizeof(int)); }
    ~Vector() { ClearMyVector_kr(&v); }
    void push(int value) { PushBackMyVector_kr(&v, &value); }
    int at(int index) { return *static_cast<int*>(GetValueMyVector_kr(&v, index)); }
    MyVector v;
};

TEST(MyVectorTest, PushesGrowToTenThenDouble) {
    Vector vector;
    vector.push(0);
    EXPECT_EQ(10, vector.v.capacity);
    for (int i = 1; i < 10; ++i) vector.push(i);
    EXPECT_EQ(10, vector.v.capacity);
    vector.push(10);
    EXPECT_EQ(20, vector.v.capacity);
    EXPECT_EQ(11, GetSizeMyVector_kr(&vector.v));
    for (int i = 0; i < 11; ++i) EXPECT_EQ(i, vector.at(i));
}

TEST(MyVectorTest, SetValueGrowsToTwiceTheIndexPlusOne) {
    Vector vector;
    int five = 5;
    SetValueMyVector_kr(&vector.v, &five, 5);
    EXPECT_EQ(6, vector.v.count);
    EXPECT_EQ(11, vector.v.capacity);
    EXPECT_EQ(5, vector.at(5));
    int seven = 7;
    SetValueMyVector_kr(&vector.v, &seven, 2);  // below count: overwrites, count stays
    EXPECT_EQ(6, vector.v.count);
    EXPECT_EQ(7, vector.at(2));
}

TEST(MyVectorTest, GetValueOutsideTheCountIsNull) {
    Vector vector;
    vector.push(1);
    vector.push(2);
    EXPECT_EQ(nullptr, GetValueMyVector_kr(&vector.v, 2));
    EXPECT_EQ(nullptr, GetValueMyVector_kr(&vector.v, -1));
    EXPECT_EQ(2, vector.at(1));
}

TEST(MyVectorTest, ClearingKeepsTheElementSize) {
    Vector vector;
    vector.push(3);
    ClearMyVector_kr(&vector.v);
    EXPECT_EQ(0, vector.v.count);
    EXPECT_EQ(0, vector.v.capacity);
    EXPECT_EQ(nullptr, vector.v.data);
    vector.push(4);
    EXPECT_EQ(4, vector.at(0));
}

TEST(MyVectorTest, SwapNeedsTwoIndexesInUse) {
    Vector vector;
    vector.push(1);
    vector.push(2);
    EXPECT_EQ(0, SwapMyVector_kr(&vector.v, 0, 2));
    EXPECT_EQ(1, vector.at(0));
    EXPECT_EQ(1, SwapMyVector_kr(&vector.v, 1, 1));
    EXPECT_EQ(1, SwapMyVector_kr(&vector.v, 0, 1));
    EXPECT_EQ(2, vector.at(0));
    EXPECT_EQ(1, vector.at(1));
}

TEST(MyVectorTest, SetSizeMakesTheCapacityExact) {
    Vector vector;
    for (int i = 0; i < 3; ++i) vector.push(i);
    void* block = vector.v.data;
    SetSizeMyVector_kr(&vector.v, 3);  // the count: only the capacity is noted, the block stays
    EXPECT_EQ(3, vector.v.capacity);
    EXPECT_EQ(block, vector.v.data);
    SetSizeMyVector_kr(&vector.v, 50);
    EXPECT_EQ(50, vector.v.capacity);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(i, vector.at(i));
}

TEST(MyVectorAddrTest, ClearingFreesEveryVector) {
    MyVectorAddr list;
    InitMyVectorAddr(&list);
    for (int k = 0; k < 3; ++k) {
        MyVector* vector = static_cast<MyVector*>(malloc(sizeof(MyVector)));
        InitMyVector_kr(vector, 8);
        const char bytes[8] = "abcdefg";
        PushBackMyVector_kr(vector, bytes);
        PushBackMyVectorAddr(&list, vector);
    }
    EXPECT_EQ(3, GetSizeMyVectorAddr(&list));
    EXPECT_EQ(nullptr, GetValueMyVectorAddr(&list, 3));
    // The leak checker of the sanitizer build sees whether all three went.
    ClearMyVectorAddr(&list);
    EXPECT_EQ(0, list.count);
    EXPECT_EQ(nullptr, list.items);
}

TEST(MyVectorAddrTest, SlotsSkippedByAFarIndexHoldNothing) {
    MyVectorAddr list;
    InitMyVectorAddr(&list);
    MyVector* vector = static_cast<MyVector*>(malloc(sizeof(MyVector)));
    InitMyVector_kr(vector, 4);
    SetValueMyVectorAddr(&list, vector, 4);
    EXPECT_EQ(5, list.count);
    EXPECT_EQ(9, list.capacity);
    EXPECT_EQ(nullptr, GetValueMyVectorAddr(&list, 2));
    ClearMyVectorAddr(&list);
}

// Keys that fall into a given bucket of a map of n buckets.
std::string keyInBucket(MyMap* map, unsigned bucket, int& next) {
    for (;; ++next) {
        const std::string key = "k" + std::to_string(next);
        if (HashFuncMyMap(map, key.c_str()) == bucket) {
            ++next;
            return key;
        }
    }
}

struct Map {
    explicit Map(int buckets) {
        InitMyMap(&m);
        AllocateMyMap(&m, buckets);
    }
    ~Map() { ClearMyMap(&m); }
    MyMap m;
};

TEST(MyMapTest, HashesEveryByteOfTheKey) {
    Map map(100000);
    EXPECT_EQ(25027u, HashFuncMyMap(&map.m, "ab"));
    EXPECT_EQ(45393u, HashFuncMyMap(&map.m, "\xb0\xa1"));
}

TEST(MyMapTest, AFullBucketSpillsIntoTheNextAndNoFurther) {
    Map map(4);
    int next = 0;
    std::string keys[11];
    for (auto& key : keys) key = keyInBucket(&map.m, 1, next);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(0, InsertMyMap(&map.m, keys[i].c_str(), i)) << i;
    EXPECT_EQ(-1, InsertMyMap(&map.m, keys[10].c_str(), 10));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(i, SearchMyMap(&map.m, keys[i].c_str())) << i;
    EXPECT_EQ(-1, SearchMyMap(&map.m, keys[10].c_str()));
    // The sixth key went to bucket 2.
    bool inNext = false;
    for (const MyMapEntry& entry : map.m.buckets[2]->entries) inNext = inNext || keys[5] == entry.key;
    EXPECT_TRUE(inNext);
}

TEST(MyMapTest, TheLastBucketHasNoNext) {
    Map map(3);
    int next = 0;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(0, InsertMyMap(&map.m, keyInBucket(&map.m, 2, next).c_str(), i));
    const std::string sixth = keyInBucket(&map.m, 2, next);
    EXPECT_EQ(-1, InsertMyMap(&map.m, sixth.c_str(), 6));
    EXPECT_EQ(-1, SearchMyMap(&map.m, sixth.c_str()));
    EXPECT_EQ(0, map.m.buckets[0]->entries[0].key[0]);
}

TEST(MyMapTest, KeysCompareOnTheirFirstFifteenBytes) {
    Map map(1);
    EXPECT_EQ(0, InsertMyMap(&map.m, "0123456789abcdefXYZ", 42));
    EXPECT_EQ(42, SearchMyMap(&map.m, "0123456789abcde"));
    EXPECT_EQ(42, SearchMyMap(&map.m, "0123456789abcdeQQQ"));
    EXPECT_EQ(-1, SearchMyMap(&map.m, "0123456789abcdX"));
}

TEST(MyMapTest, TheFirstOfTwoEqualKeysWinsEvenWithValueMinusOne) {
    Map map(2);
    int next = 0;
    const std::string key = keyInBucket(&map.m, 0, next);
    for (int i = 0; i < 4; ++i) InsertMyMap(&map.m, keyInBucket(&map.m, 0, next).c_str(), i);
    InsertMyMap(&map.m, key.c_str(), -1);  // fifth entry of bucket 0
    InsertMyMap(&map.m, key.c_str(), 9);   // spills into bucket 1
    EXPECT_EQ(-1, SearchMyMap(&map.m, key.c_str()));
}

TEST(MyMapTest, AMapWithoutBucketsFindsAndTakesNothing) {
    MyMap map;
    InitMyMap(&map);
    EXPECT_EQ(-1, SearchMyMap(&map, "a"));
    EXPECT_EQ(-1, InsertMyMap(&map, "a", 1));
    AllocateMyMap(&map, 0);
    EXPECT_EQ(-1, InsertMyMap(&map, "a", 1));
    ClearMyMap(&map);
}

}  // namespace
