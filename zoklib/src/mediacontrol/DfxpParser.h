#ifndef QUORVEX_XML_DFXPPARSER_H
#define QUORVEX_XML_DFXPPARSER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mutex.h"
#include "Noncopyable.h"
#include "ZVErr.h"

typedef struct XML_ParserStruct* XML_Parser;

namespace quorvex {
namespace xml {

// Reads one downloaded timed-text document (kept as a zlib stream) into a
// list of timed subtitle entries, and walks that list by presentation time.
// parse runs on the download thread; abort, seek, nextSubtitle and getStyles
// may be called from other threads at any time.
class DfxpParser : private base::Noncopyable {
public:
    // One paragraph of the document. Shared between the parser's list and
    // whoever took it; never changed once it is in the list.
    struct Subtitle {
        int32_t id = 0;     // paragraph number, from 0 in document order
        int64_t begin = 0;  // milliseconds
        int64_t end = -1;   // milliseconds; -1 when the document gives no end
        std::string text;   // UTF-8, markup or plain text
    };

    // One style element: every attribute, name to value.
    struct Style {
        std::string id;
        std::map<std::string, std::string> attributes;
    };

    using SubtitleList = std::vector<std::shared_ptr<Subtitle>>;
    using StyleList = std::vector<std::shared_ptr<Style>>;

    // Limits on what one document may hold. A document beyond any of them
    // fails with ZVErr_DfxpError; the entries finished before stay listed.
    static constexpr size_t kMaxParagraphs = 65535;
    static constexpr size_t kMaxTextPerEntry = 8192;  // bytes of an entry's text
    static constexpr size_t kMaxDepth = 64;           // open elements at once
    static constexpr size_t kMaxStyles = 1024;

    // markup: entry text uses <i>, </i> and <br/> (with <, > and & escaped);
    // otherwise it is plain text with line feeds.
    explicit DfxpParser(bool markup);
    virtual ~DfxpParser();

    // Inflates data (one complete zlib stream) and reads the document.
    // ZVErr_OK when at least one paragraph was started; otherwise ZVErr_Bad
    // (zlib), ZVErr_NoMemory, ZVErr_DfxpError (XML, no paragraph or a limit
    // passed) or ZVErr_Aborted. Called once per parser (again: ZVErr_Bad).
    ZVErr parse(const std::string& data);
    // Makes a running parse return ZVErr_Aborted within one 512-byte step.
    void abort();
    // Moves the cursor to the entry that covers time (milliseconds), or to
    // the nearest one that does not lie wholly after it.
    void seek(int64_t time);
    // The entry at the cursor (and moves past it), or empty at the end.
    std::shared_ptr<Subtitle> nextSubtitle();
    // A copy of the list of styles read so far.
    std::shared_ptr<StyleList> getStyles();

private:
    static void startElementHandler(void* userData, const char* name, const char** attributes);
    static void endElementHandler(void* userData, const char* name);
    static void characterDataHandler(void* userData, const char* text, int length);

    void startElement(const char* name, const char** attributes);
    void endElement(const char* name);
    void characterData(const char* text, size_t length);

    void startParagraph(const char** attributes);
    void startSpan(const char** attributes);
    void addStyle(const char** attributes);
    void flush();
    // Whether more bytes still fit in the open entry's text; fails the
    // parse when they do not.
    bool fits(size_t more);
    void appendPending(const char* text, size_t length);
    // Stops the XML parser: the running parse returns ZVErr_DfxpError.
    void fail(const char* reason);
    // A time expression in milliseconds; false (logged) for a value that
    // does not fit 64 bits, which the paragraph then refuses.
    bool parseTime(const char* value, int64_t& ms) const;

    std::atomic<bool> aborted{false};
    const bool markup;
    XML_Parser xmlParser = nullptr;
    int64_t tickRate = 1;
    StyleList styles;
    std::string italicStyleId;
    SubtitleList subtitles;
    size_t cursor = 0;
    std::shared_ptr<Subtitle> current;
    bool inSpan = false;
    bool italicOpen = false;
    std::string pendingText;
    bool paragraphPreserve = false;
    bool spanPreserve = false;
    int32_t paragraphCount = 0;
    size_t depth = 0;          // open elements
    bool lastBlank = false;    // the text appended last ended in a blank
    bool limitPassed = false;  // a limit stopped the XML parser
    bool parseStarted = false;
    base::Mutex mutex;
};

}  // namespace xml
}  // namespace quorvex

#endif
