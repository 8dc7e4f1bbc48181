#include <gtest/gtest.h>

#include <vector>

#include "PCError.h"
#include "PCErrorNumber.h"
#include "PCList.h"

namespace {

int a = 1, b = 2, c = 3;

class PCListTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(list.Create(), 1);
        list.Add(&a, 1);
        list.Add(&b, 1);
        list.Add(&c, 1);  // a b c, cursor on c
    }
    void TearDown() override { list.Destroy(); }

    std::vector<const void*> Contents() {
        std::vector<const void*> items;
        for (PCList::PTNode* node = list.m_first; node; node = node->next) items.push_back(node->data);
        return items;
    }

    PCList list;
};

TEST_F(PCListTest, SeekTable) {
    const struct {
        int count, whence, result;
        const void* cursor;  // where the cursor is afterwards (it starts on b)
    } rows[] = {
        {0, 1, 1, &b},  {1, 1, 1, &c}, {-1, 1, 1, &a}, {2, 1, 0, &b},  {-2, 1, 0, &b},
        {0, 0, 1, &a},  {2, 0, 1, &c}, {3, 0, 0, &b},  {-1, 0, 0, &b}, {0, 2, 1, &c},
        {-2, 2, 1, &a}, {1, 2, 0, &b}, {-3, 2, 0, &b},
    };
    for (const auto& row : rows) {
        ASSERT_TRUE(list.Find(&b));
        EXPECT_EQ(list.Seek(row.count, row.whence), row.result) << row.count << "," << row.whence;
        EXPECT_EQ(list.Data(), row.cursor) << row.count << "," << row.whence;
    }
    PCError::Set(0, 0);
    EXPECT_EQ(list.Seek(0, 5), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID_ARG);
}

TEST_F(PCListTest, AddModes) {
    int d = 4, e = 5, f = 6;
    ASSERT_TRUE(list.Find(&b));
    EXPECT_EQ(list.Add(&d, 0), 1);  // before the cursor
    EXPECT_EQ(list.Data(), &d);
    EXPECT_EQ(list.Add(&e, 2), 1);  // at the front, whatever the cursor
    list.Seek(0, 2);
    EXPECT_EQ(list.Add(&f, 1), 1);  // appended
    EXPECT_EQ(Contents(), (std::vector<const void*>{&e, &a, &d, &b, &c, &f}));
    EXPECT_EQ(list.m_last->data, &f);
    EXPECT_EQ(list.m_count, 6);

    PCError::Set(0, 0);
    EXPECT_EQ(list.Add(&f, 7), 0);
    EXPECT_EQ(PCError::Num(), PCErrorNumber::ERROR_INVALID_ARG);
    EXPECT_EQ(list.m_count, 6);
}

TEST_F(PCListTest, FindTakesTheFirstOccurrenceAndDeleteMovesTheCursor) {
    list.Seek(0, 0);
    list.Add(&c, 0);  // c a b c
    ASSERT_TRUE(list.Find(&c));
    EXPECT_EQ(list.m_cursor, list.m_first);
    int absent = 0;
    EXPECT_EQ(list.Find(&absent), 0);
    EXPECT_EQ(list.m_cursor, list.m_first);

    list.Seek(0, 2);
    list.Delete();  // the last: the cursor moves to the new last
    EXPECT_EQ(list.Data(), &b);
    EXPECT_EQ(list.m_last->data, &b);
    list.Seek(0, 0);
    list.Delete();  // the first: the cursor moves on
    EXPECT_EQ(list.Data(), &a);
    list.Delete();
    list.Delete();
    EXPECT_EQ(list.m_count, 0);
    EXPECT_EQ(list.Data(), nullptr);
    EXPECT_EQ(list.m_first, nullptr);
    list.Delete();  // nothing on an empty list
    PCError::Set(0, 0);
    EXPECT_EQ(list.Seek(0, 1), 0);
    EXPECT_EQ(list.Seek(0, 5), 0);
    EXPECT_EQ(PCError::Num(), 0);  // an empty list fails before the whence is looked at
    EXPECT_EQ(list.Add(&a, 0), 1);
    EXPECT_EQ(list.m_first, list.m_last);
}

}  // namespace
