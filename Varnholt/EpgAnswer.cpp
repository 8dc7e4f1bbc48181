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
    QUILB_rdoc_destroy(m_page);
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
    // The document holds the empty list alone now, as each page's document
    // will hold its rows: what follows the list's opening closes a page.
    Text alone;
    if (!printed(m_document, alone)) return false;
    const size_t start = listStart(alone);
    if (start == 0) return false;
    m_pageClosing = alone.end - start;
    m_listBegun = true;
    return true;
}

QUILB_rdoc_node* EpgAnswer::addItem() {
    if (!m_listBegun || m_failed || m_whole.bytes) return nullptr;
    settleItem();
    if ((m_pageRows >= kPageRows || m_pageItemsBytes >= kPageBytes) && !printPage()) return nullptr;
    if (!m_page) {
        m_page = QUILB_rdoc_create_root();
        m_pageList = m_page ? QUILB_rdoc_create_list(m_page) : nullptr;
        if (!m_pageList || QUILB_rdoc_add_object(m_page, m_listName.c_str(), m_pageList) != 0) {
            m_failed = true;
            return nullptr;
        }
    }
    QUILB_rdoc_node* item = QUILB_rdoc_create_object(m_page);
    if (!item || QUILB_rdoc_add_object(m_pageList, nullptr, item) != 0) {
        m_failed = true;
        return nullptr;
    }
    m_lastItem = item;
    ++m_pageRows;
    return item;
}

size_t EpgAnswer::listBytes() {
    settleItem();
    return m_pagesBytes + m_pageItemsBytes;
}

bool EpgAnswer::end() {
    if (m_failed || !m_document) return false;
    if (m_whole.bytes) return true;
    settleItem();
    if (m_page && !printPage()) return false;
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
    return m_whole.end + m_pagesBytes;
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
    for (size_t i = 0; i < m_pages.size(); ++i) {
        if (i > 0 && m_format == QUILB_RDOC_JSON) out.put(',');
        Text page = std::move(m_pages[i]);
        out.write(page.bytes.get() + page.begin, static_cast<std::streamsize>(page.end - page.begin));
    }
    m_pages.clear();
    out.write(text + m_wholeListAt, static_cast<std::streamsize>(m_whole.end - m_wholeListAt));
    return true;
}

bool EpgAnswer::printed(QUILB_rdoc* document, Text& text) const {
    char* bytes = nullptr;
    size_t length = 0;
    if (QUILB_rdoc_print_opt(document, m_format, &bytes, &length, 1) != 0 || !bytes) return false;
    text.bytes.reset(bytes);
    text.begin = 0;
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

// The last item is filled now: what it prints as joins the page's count.
void EpgAnswer::settleItem() {
    if (!m_lastItem) return;
    const size_t separator = m_format == QUILB_RDOC_JSON && (m_pageRows > 1 || !m_pages.empty()) ? 1 : 0;
    m_pageItemsBytes += QUILB_rdoc_printed_size(m_lastItem, m_format) + separator;
    m_lastItem = nullptr;
}

bool EpgAnswer::printPage() {
    Text page;
    if (!printed(m_page, page)) {
        m_failed = true;
        return false;
    }
    const size_t start = listStart(page);
    if (start == 0 || page.end < start + m_pageClosing) {
        m_failed = true;
        return false;
    }
    page.begin = start;
    page.end -= m_pageClosing;
    m_pages.push_back(std::move(page));
    m_pagesBytes += m_pageItemsBytes;
    m_pageItemsBytes = 0;
    m_pageRows = 0;
    QUILB_rdoc_destroy(m_page);
    m_page = nullptr;
    m_pageList = nullptr;
    return true;
}
