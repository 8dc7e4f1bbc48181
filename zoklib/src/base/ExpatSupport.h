#ifndef QUORVEX_XML_EXPATSUPPORT_H
#define QUORVEX_XML_EXPATSUPPORT_H

#include <expat.h>

namespace quorvex {
namespace xml {

// Deeper nesting ends a parse with a failure. What is built from a document
// (node trees, Variant maps, indented text) is released or laid out
// recursively or in proportion to the depth, so hostile nesting must stop
// long before the stack or the memory runs out; real documents stay far below.
constexpr int kMaxElementDepth = 256;

// Counts open elements during one parse and aborts the parse once the depth
// limit is passed. After that every handler must leave the document alone:
// expat may still deliver a call-back or two after it was stopped.
class DepthGuard {
public:
    // True when the element may be handled.
    bool enter(XML_Parser parser) {
        if (m_stopped) return false;
        if (++m_depth > kMaxElementDepth) {
            m_stopped = true;
            XML_StopParser(parser, XML_FALSE);
            return false;
        }
        return true;
    }
    // True when the element end may be handled.
    bool leave() {
        if (m_stopped) return false;
        --m_depth;
        return true;
    }
    bool stopped() const { return m_stopped; }
    int depth() const { return m_depth; }
    void reset() {
        m_depth = 0;
        m_stopped = false;
    }

private:
    int m_depth = 0;
    bool m_stopped = false;
};

// Makes the handler object the parser's user data and installs its static
// start, end and character-data call-backs.
template <typename Handler>
void installHandlers(XML_Parser parser, Handler* handler) {
    XML_SetUserData(parser, handler);
    XML_SetElementHandler(parser, &Handler::startElement, &Handler::endElement);
    XML_SetCharacterDataHandler(parser, &Handler::characterData);
}

// Readies the parser for the next document; a reset drops the user data and
// the call-backs, so they are installed again.
template <typename Handler>
void resetParser(XML_Parser parser, Handler* handler) {
    XML_ParserReset(parser, nullptr);
    installHandlers(parser, handler);
}

}  // namespace xml
}  // namespace quorvex

#endif
