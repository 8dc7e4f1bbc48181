#include "EpgAnswer.h"

#include <cstring>
#include <string>

namespace {

thread_local EpgAnswer* threadAnswer = nullptr;

}  // namespace

EpgAnswer::EpgAnswer(int format)
    : m_format(format), m_document(QUILB_rdoc_create_root()), m_outer(threadAnswer) {
    threadAnswer = this;
}

EpgAnswer::~EpgAnswer() {
    threadAnswer = m_outer;
    QUILB_rdoc_destroy(m_document);
}

EpgAnswer* EpgAnswer::of(const QUILB_rdoc* document) {
    return threadAnswer && document && threadAnswer->m_document == document ? threadAnswer : nullptr;
}

bool EpgAnswer::beginList(const char* name) {
    if (m_listBegun || !m_document || !name) return false;
    QUILB_rdoc_node* list = QUILB_rdoc_create_list(m_document);
    if (!list || QUILB_rdoc_add_object(m_document, name, list) != 0) return false;
    m_listName = name;
    // The document holds the empty list alone now, as the document of a
    // row printed alone holds its row: what follows the list's opening
    // closes that document.
    Text alone;
    if (!printed(m_document, alone)) return false;
    const size_t start = listStart(alone);
    if (start == 0) return false;
    m_listClosing = alone.end - start;
    m_listBegun = true;
    return true;
}

bool EpgAnswer::addRow(const EpgRowFormat& format, sqlite3_stmt* statement) {
    if (!m_listBegun || m_failed || m_whole.bytes) return false;
    if (m_pieces.empty() || m_pieces.back().size() >= kPieceBytes) {
        // A small answer stays small; past the first piece, each is made at
        // about its size at once.
        const size_t room = m_pieces.empty() ? 4096 : kPieceBytes + kPieceBytes / 4;
        m_pieces.emplace_back();
        m_pieces.back().reserve(room);
    }
    std::string& piece = m_pieces.back();
    const size_t before = piece.size();
    if (m_rows > 0 && m_format == QUILB_RDOC_JSON) piece += ',';
    if (!format.print(piece, m_format, statement) && !printAlone(format, statement, piece)) {
        piece.resize(before);
        m_failed = true;
        return false;
    }
    m_listBytes += piece.size() - before;
    ++m_rows;
    return true;
}

bool EpgAnswer::printAlone(const EpgRowFormat& format, sqlite3_stmt* statement, std::string& out) const {
    QUILB_rdoc* alone = QUILB_rdoc_create_root();
    QUILB_rdoc_node* list = alone ? QUILB_rdoc_create_list(alone) : nullptr;
    QUILB_rdoc_node* item = alone ? QUILB_rdoc_create_object(alone) : nullptr;
    Text text;
    const bool made = list && item && QUILB_rdoc_add_object(alone, m_listName.c_str(), list) == 0 &&
                      QUILB_rdoc_add_object(list, nullptr, item) == 0;
    if (made) format.addTo(item, statement);
    const bool done = made && printed(alone, text);
    QUILB_rdoc_destroy(alone);
    if (!done) return false;
    const size_t start = listStart(text);
    if (start == 0 || text.end < start + m_listClosing) return false;
    out.append(text.bytes.get() + start, text.end - m_listClosing - start);
    return true;
}

bool EpgAnswer::end() {
    if (m_failed || !m_document) return false;
    if (m_whole.bytes) return true;
    if (!printed(m_document, m_whole)) return false;
    if (m_listBegun) m_wholeListAt = listStart(m_whole);
    if (m_listBegun && m_wholeListAt == 0) {
        m_whole = Text();
        m_failed = true;
        return false;
    }
    return true;
}

size_t EpgAnswer::bytes() {
    if (!end()) return 0;
    // The list's elements, separators included, go into the document's
    // empty list.
    return m_whole.end + m_listBytes;
}

bool EpgAnswer::write(std::ostream& out) {
    if (m_written || !end()) return false;
    m_written = true;
    const char* text = m_whole.bytes.get();
    if (!m_listBegun) {
        out.write(text, static_cast<std::streamsize>(m_whole.end));
        return true;
    }
    out.write(text, static_cast<std::streamsize>(m_wholeListAt));
    for (std::string& piece : m_pieces) {
        out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        std::string().swap(piece);
    }
    m_pieces.clear();
    out.write(text + m_wholeListAt, static_cast<std::streamsize>(m_whole.end - m_wholeListAt));
    return true;
}

bool EpgAnswer::printed(QUILB_rdoc* document, Text& text) const {
    char* bytes = nullptr;
    size_t length = 0;
    if (QUILB_rdoc_print_opt(document, m_format, &bytes, &length, 1) != 0 || !bytes) return false;
    text.bytes.reset(bytes);
    text.end = length;
    return true;
}

size_t EpgAnswer::listStart(const Text& text) const {
    // The list is the document's first member, so the first place its name
    // opens a list is its own.
    const std::string opening =
        m_format == QUILB_RDOC_JSON ? "\"" + m_listName + "\":[" : "<" + m_listName + " type=\"list\">";
    const char* found =
        static_cast<const char*>(memmem(text.bytes.get(), text.end, opening.data(), opening.size()));
    return found ? static_cast<size_t>(found - text.bytes.get()) + opening.size() : 0;
}
