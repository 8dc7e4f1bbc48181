// An answer whose list is printed a page at a time prints byte for byte as
// the whole document would, in both formats, whatever the rows hold and
// wherever the pages end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "EpgAnswer.h"

namespace {

// A row of the shapes the queries give: texts with characters to escape,
// bytes that are not UTF-8, an absent text, a boolean, an integer; every
// big-th row carries a text longer than a page.
void fill(QUILB_rdoc_node* item, int row, int big) {
    const std::string name = "Programme " + std::to_string(row) + " <&> \"quoted\" \x01\t\xc3\xa9\xff";
    QUILB_rdoc_add_UTF8(item, "program_name", name.c_str());
    QUILB_rdoc_add_UTF8(item, "repeat", nullptr);
    QUILB_rdoc_add_boolean(item, "scrambled", row % 2 ? "true" : "false");
    QUILB_rdoc_add_integer(item, "number", row);
    QUILB_rdoc_add_UTF8(item, "not an XML name", "x");
    if (big && row % big == 0)
        QUILB_rdoc_add_UTF8(item, "synopsis", std::string(70000, 'a' + row % 26).c_str());
}

std::string print(QUILB_rdoc* document, int format) {
    char* text = nullptr;
    size_t length = 0;
    if (QUILB_rdoc_print_opt(document, format, &text, &length, 1) != 0) return "(not printed)";
    const std::string printed(text, length);
    std::free(text);
    return printed;
}

// The list as a tree, members after it, printed whole.
std::string whole(int format, int rows, int big, size_t& listBytes) {
    QUILB_rdoc* document = QUILB_rdoc_create_root();
    QUILB_rdoc_node* list = QUILB_rdoc_create_list(document);
    QUILB_rdoc_add_object(document, "items", list);
    QUILB_rdoc_add_integer(document, "items_total", rows);
    const size_t empty = print(document, format).size();
    for (int row = 0; row < rows; ++row) {
        QUILB_rdoc_node* item = QUILB_rdoc_create_object(document);
        QUILB_rdoc_add_object(list, nullptr, item);
        fill(item, row, big);
    }
    const std::string printed = print(document, format);
    listBytes = printed.size() - empty;
    QUILB_rdoc_destroy(document);
    return printed;
}

TEST(EpgAnswer, PrintsAsTheWholeDocumentWould) {
    for (const int format : {QUILB_RDOC_JSON, QUILB_RDOC_XML})
        for (const int rows : {0, 1, 63, 64, 65, 129, 300})
            for (const int big : {0, 7}) {
                const std::string label =
                    std::to_string(format) + "/" + std::to_string(rows) + "/" + std::to_string(big);
                size_t listBytes = 0;
                const std::string expected = whole(format, rows, big, listBytes);
                EpgAnswer answer(format);
                ASSERT_TRUE(answer.beginList("items")) << label;
                EXPECT_FALSE(answer.beginList("items")) << label;
                for (int row = 0; row < rows; ++row) {
                    QUILB_rdoc_node* item = answer.addItem();
                    ASSERT_NE(item, nullptr) << label;
                    fill(item, row, big);
                }
                EXPECT_EQ(answer.listBytes(), listBytes) << label;
                QUILB_rdoc_add_integer(answer.document(), "items_total", rows);
                EXPECT_EQ(answer.bytes(), expected.size()) << label;
                EXPECT_EQ(answer.addItem(), nullptr) << label;
                std::ostringstream out;
                ASSERT_TRUE(answer.write(out)) << label;
                EXPECT_TRUE(out.str() == expected) << label << ": " << out.str().substr(0, 200);
                // Its pages went out with the first print.
                EXPECT_FALSE(answer.write(out)) << label;
            }
}

TEST(EpgAnswer, IsFoundByItsDocumentOnItsThreadOnly) {
    EpgAnswer outer(QUILB_RDOC_JSON);
    EXPECT_EQ(EpgAnswer::of(outer.document()), &outer);
    {
        EpgAnswer inner(QUILB_RDOC_XML);
        EXPECT_EQ(EpgAnswer::of(inner.document()), &inner);
        EXPECT_EQ(EpgAnswer::of(outer.document()), nullptr);
    }
    EXPECT_EQ(EpgAnswer::of(outer.document()), &outer);
    EXPECT_EQ(EpgAnswer::of(nullptr), nullptr);
    // Without a list it prints as its document.
    QUILB_rdoc_add_integer(outer.document(), "n", 1);
    std::ostringstream out;
    ASSERT_TRUE(outer.write(out));
    EXPECT_EQ(out.str(), "{\"n\":1}");
}

}  // namespace
