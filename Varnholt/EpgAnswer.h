#ifndef VARNHOLT_EPGANSWER_H
#define VARNHOLT_EPGANSWER_H

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QuilbDocument.h"

// The answer document of one request, in the format it will print in, with
// one list member that is printed as its rows come rather than kept as a
// tree (whose nodes take many times what they print as). The rows are built
// a page at a time in a small document of their own, which the server's
// printer turns into text at once; the answer keeps only that text. write()
// prints the document with the text in the list's place: byte for byte what
// the document would print with every row in the list.
//
// The request bridge makes the answer on the thread that answers the
// request; the queries find it through of(document).
class EpgAnswer {
public:
    // Rows, and printed bytes, of one page at most.
    static const size_t kPageRows = 64;
    static const size_t kPageBytes = 65536;

    // format is QUILB_RDOC_JSON or QUILB_RDOC_XML. document() is null when
    // none could be made.
    explicit EpgAnswer(int format);
    ~EpgAnswer();
    EpgAnswer(const EpgAnswer&) = delete;
    EpgAnswer& operator=(const EpgAnswer&) = delete;

    QUILB_rdoc* document() const { return m_document; }
    // The answer that the calling thread builds on document, or null.
    static EpgAnswer* of(const QUILB_rdoc* document);

    // Adds the list as the document's member name; it must be the
    // document's first member and an XML name. False when it cannot be
    // added or a list was begun already.
    bool beginList(const char* name);
    // A new object element at the end of the list, to be filled before the
    // next call on this answer; null on failure.
    QUILB_rdoc_node* addItem();
    // What the list prints as so far, separators included.
    size_t listBytes();
    // What write() prints, in bytes; 0 when the answer cannot be printed.
    // No row may be added after it.
    size_t bytes();
    // Prints the answer to out, once: each page's text is given back as
    // soon as it is written, so that the answer is not held twice while
    // the server keeps what it was given. False when the document cannot
    // be printed, or was printed already.
    bool write(std::ostream& out);

private:
    struct Text {
        std::unique_ptr<char, decltype(&std::free)> bytes{nullptr, &std::free};
        size_t begin = 0;
        size_t end = 0;
    };
    bool printed(QUILB_rdoc* document, Text& text) const;
    // Prints the last page and the document around the list; false when
    // either cannot be printed.
    bool end();
    // The offset in text where the list's elements begin.
    size_t listStart(const Text& text) const;
    void settleItem();
    bool printPage();

    int m_format;
    QUILB_rdoc* m_document;
    std::string m_listName;
    bool m_listBegun = false;
    std::vector<Text> m_pages;
    size_t m_pagesBytes = 0;
    QUILB_rdoc* m_page = nullptr;
    QUILB_rdoc_node* m_pageList = nullptr;
    QUILB_rdoc_node* m_lastItem = nullptr;
    size_t m_pageRows = 0;
    size_t m_pageItemsBytes = 0;
    // Bytes that close a page's document after its list's elements.
    size_t m_pageClosing = 0;
    bool m_failed = false;
    // The document printed with its list empty, and where the list's
    // elements go in it.
    Text m_whole;
    size_t m_wholeListAt = 0;
    bool m_written = false;
    EpgAnswer* m_outer;
};

#endif
