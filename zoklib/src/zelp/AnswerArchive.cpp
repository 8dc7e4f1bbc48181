#include "AnswerArchive.h"

#include <expat.h>

#include <algorithm>

#include "ArchiveFactory.h"
#include "ExpatSupport.h"
#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace zelp {

namespace {

// One counting pass over a text; expat keeps nothing of what it has read.
class NodeCounter {
public:
    enum Outcome { WITHIN, TOO_MANY_NODES, TOO_DEEP, TOO_MUCH_TEXT, MALFORMED };

    explicit NodeCounter(size_t maxText) : m_parser(XML_ParserCreate(nullptr)), m_maxText(maxText) {
        if (m_parser) xml::installHandlers(m_parser, this);
    }
    ~NodeCounter() {
        if (m_parser) XML_ParserFree(m_parser);
    }
    NodeCounter(const NodeCounter&) = delete;
    NodeCounter& operator=(const NodeCounter&) = delete;

    // In pieces: expat keeps a copy of what a stopped parse did not read.
    Outcome count(const std::string& text) {
        if (!m_parser) return MALFORMED;
        bool parsed = true;
        for (size_t at = 0; parsed && m_outcome == WITHIN && !m_depth.stopped();) {
            const size_t length = std::min(kPiece, text.size() - at);
            const bool last = at + length == text.size();
            parsed = XML_Parse(m_parser, text.data() + at, static_cast<int>(length), last) == XML_STATUS_OK;
            at += length;
            if (last) break;
        }
        if (m_outcome == WITHIN && m_depth.stopped()) m_outcome = TOO_DEEP;
        if (m_outcome == WITHIN && !parsed) m_outcome = MALFORMED;
        return m_outcome;
    }

    static void XMLCALL startElement(void* data, const XML_Char*, const XML_Char**) {
        auto* self = static_cast<NodeCounter*>(data);
        if (self->m_outcome != WITHIN || !self->m_depth.enter(self->m_parser)) return;
        self->m_nodes += 1 + static_cast<size_t>(XML_GetSpecifiedAttributeCount(self->m_parser)) / 2;
        if (self->m_nodes > AnswerArchive::kMaxNodes) self->stop(TOO_MANY_NODES);
    }
    static void XMLCALL endElement(void* data, const XML_Char*) {
        static_cast<NodeCounter*>(data)->m_depth.leave();
    }
    static void XMLCALL characterData(void* data, const XML_Char*, int length) {
        auto* self = static_cast<NodeCounter*>(data);
        if (self->m_outcome != WITHIN) return;
        self->m_text += static_cast<size_t>(length);
        if (self->m_text > self->m_maxText) self->stop(TOO_MUCH_TEXT);
    }

private:
    static constexpr size_t kPiece = 64 * 1024;

    void stop(Outcome outcome) {
        m_outcome = outcome;
        XML_StopParser(m_parser, XML_FALSE);
    }

    XML_Parser m_parser;
    const size_t m_maxText;
    xml::DepthGuard m_depth;
    size_t m_nodes = 0;
    size_t m_text = 0;
    Outcome m_outcome = WITHIN;
};

}  // namespace

std::shared_ptr<archiving::InputArchive> AnswerArchive::open(const std::string& namespacePrefix,
                                                             const std::string& xml) {
    NodeCounter counter(xml.size());
    switch (counter.count(xml)) {
        case NodeCounter::WITHIN:
            return archiving::ArchiveFactory::createXmlInputArchive(namespacePrefix, xml);
        case NodeCounter::MALFORMED:
            // Read as before: nothing, and the caller says what failed.
            break;
        case NodeCounter::TOO_MANY_NODES:
            base::Log::warn(TRACE_ZELP,
                            "XML answer of %zu bytes refused: more than %zu elements and attributes",
                            xml.size(), kMaxNodes);
            break;
        case NodeCounter::TOO_DEEP:
            base::Log::warn(TRACE_ZELP, "XML answer of %zu bytes refused: more than %d elements nested",
                            xml.size(), xml::kMaxElementDepth);
            break;
        case NodeCounter::TOO_MUCH_TEXT:
            base::Log::warn(TRACE_ZELP, "XML answer of %zu bytes refused: entities expand beyond its size",
                            xml.size());
            break;
    }
    return archiving::ArchiveFactory::createXmlInputArchive(namespacePrefix, std::string());
}

}  // namespace zelp
}  // namespace quorvex
