#ifndef VARNHOLT_EPGANSWER_H
#define VARNHOLT_EPGANSWER_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "EpgRowFormat.h"
#include "QuilbDocument.h"

// The answer document of one request, in the format it will print in, with
// one list member whose rows are printed as they are read rather than kept
// as a tree (whose nodes take many times what they print as): each row goes
// straight into the answer's text (EpgRowFormat::print), or, when it holds
// a text the formats escape, through a one-row document of its own that the
// server's printer prints at once. write() prints the document with that
// text in the list's place: byte for byte what the document would print
// with every row in the list.
//
// The request bridge makes the answer on the thread that answers the
// request; the queries find it through of(document).
class EpgAnswer {
public:
    // The list's text is kept in pieces of about this many bytes, each
    // given back as soon as it is written.
    static const size_t kPieceBytes = 65536;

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
    // The statement's current row, published as format says, as the list's
    // next element; false when it cannot be added (no list, no memory, or
    // the answer was printed).
    bool addRow(const EpgRowFormat& format, sqlite3_stmt* statement);
    // What the list prints as so far, separators included.
    size_t listBytes() const { return m_listBytes; }
    // What write() prints, in bytes; 0 when the answer cannot be printed.
    // No row may be added after it.
    size_t bytes();
    // Prints the answer to out, once: each piece of the list is given back
    // as soon as it is written, so that the answer is not held twice while
    // the server keeps what it was given. False when the document cannot
    // be printed, or was printed already.
    bool write(std::ostream& out);

private:
    struct Text {
        std::unique_ptr<char, decltype(&std::free)> bytes{nullptr, &std::free};
        size_t end = 0;
    };
    bool printed(QUILB_rdoc* document, Text& text) const;
    // Prints the document around the list; false when it cannot be printed.
    bool end();
    // The offset in text where the list's elements begin.
    size_t listStart(const Text& text) const;
    // The row as the server's printer prints it in a list of its own,
    // appended to out.
    bool printAlone(const EpgRowFormat& format, sqlite3_stmt* statement, std::string& out) const;

    int m_format;
    QUILB_rdoc* m_document;
    std::string m_listName;
    bool m_listBegun = false;
    std::vector<std::string> m_pieces;
    size_t m_listBytes = 0;
    size_t m_rows = 0;
    // Bytes that close a document of the list alone after its elements.
    size_t m_listClosing = 0;
    bool m_failed = false;
    // The document printed with its list empty, and where the list's
    // elements go in it.
    Text m_whole;
    size_t m_wholeListAt = 0;
    bool m_written = false;
    EpgAnswer* m_outer;
};

#endif
