#ifndef VARNHOLT_EPGROWFORMAT_H
#define VARNHOLT_EPGROWFORMAT_H

#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "QuilbDocument.h"

// How the rows of one statement are published, worked out once from its
// columns: each column under its URL name for the resource kind, in byte
// order of the names (where two columns give one name, the later column's
// value), "scrambled" as a boolean, "start" and "end" as ISO 8601 texts of
// the TV's local time, every other name as its text; then the fixed members
// that every row of the list carries.
//
// A row goes into the server's document (addTo), or is printed straight
// into an answer's text (print) as the document's printer would print it as
// a list element: texts whose every byte prints as itself (printable ASCII
// that neither format escapes) are copied, and a row with any other text is
// left to the server's printer, so escaping stays the server's alone.
class EpgRowFormat {
public:
    // One fixed member: its name and its text.
    using Extra = std::pair<std::string, std::string>;

    EpgRowFormat(sqlite3_stmt* statement, int kind, std::vector<Extra> extras = {});

    // The statement's current row as members of node.
    void addTo(QUILB_rdoc_node* node, sqlite3_stmt* statement) const;
    // Appends the current row to out as one list element in format
    // (QUILB_RDOC_JSON or QUILB_RDOC_XML), without a separator; false, with
    // out as it was, when a name or value is one the printer escapes.
    bool print(std::string& out, int format, sqlite3_stmt* statement) const;

private:
    enum class Shape { TEXT, BOOLEAN, TIME };
    struct Member {
        std::string name;
        int column;
        // The column holds a programme time: read as an integer.
        bool timeColumn;
        Shape shape;
        bool plainName;
    };
    // The member's text: an ISO 8601 time for TIME (null when the time
    // cannot be written), else the column's text (null for NULL). owned is
    // set for a text the caller frees.
    const char* value(const Member& member, sqlite3_stmt* statement, char*& owned) const;

    std::vector<Member> m_members;
    std::vector<Extra> m_extras;
    bool m_plainExtras = true;
};

#endif
