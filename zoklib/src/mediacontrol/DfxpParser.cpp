#include "DfxpParser.h"

#include <expat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "TraceArea.h"

namespace quorvex {
namespace xml {

namespace {

// Inflated bytes handed to expat per step: the document is never held whole.
constexpr int kStep = 512;

bool isBlank(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// strtoll base 10 as the time grammar reads numbers: leading blanks and a
// sign accepted, reading stops at the first character that is no digit.
// False when the number does not fit 64 bits (the value then saturates).
bool leadingInteger(const char* text, int64_t& value) {
    errno = 0;
    value = std::strtoll(text, nullptr, 10);
    return errno != ERANGE;
}

}  // namespace

DfxpParser::DfxpParser(bool markupText)
    : markup(markupText), xmlParser(XML_ParserCreate(nullptr)), mutex(MutexRank_DfxpParser, "DfxpParser") {
    if (xmlParser) {
        XML_SetUserData(xmlParser, this);
        XML_SetElementHandler(xmlParser, &DfxpParser::startElementHandler, &DfxpParser::endElementHandler);
        // Text comes through the character-data handler in both modes:
        // references arrive expanded and comments, processing instructions
        // and CDATA markers never reach an entry, so the only markup in an
        // entry's text is what this parser writes itself.
        XML_SetCharacterDataHandler(xmlParser, &DfxpParser::characterDataHandler);
    }
}

DfxpParser::~DfxpParser() {
    if (xmlParser) XML_ParserFree(xmlParser);
}

ZVErr DfxpParser::parse(const std::string& data) {
    if (parseStarted) {
        // expat has seen the end of the first document already.
        base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser parses one document only");
        return ZVErr_Bad;
    }
    if (!xmlParser) {
        base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser failed getting memory");
        return ZVErr_NoMemory;
    }
    parseStarted = true;

    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    const int initResult = inflateInit(&stream);
    if (initResult != Z_OK) {
        base::Log::error(TRACE_SUBTITLEMANAGER, "Failed to init zlib inflate: %d", initResult);
        return ZVErr_Bad;
    }
    struct InflateEnd {
        z_stream* stream;
        ~InflateEnd() { inflateEnd(stream); }
    } inflateEnd{&stream};

    // zlib counts its input in 32 bits: a larger document is given in parts.
    const unsigned char* input = reinterpret_cast<const unsigned char*>(data.data());
    size_t inputLeft = data.size();
    for (;;) {
        if (stream.avail_in == 0 && inputLeft > 0) {
            const size_t part = std::min<size_t>(inputLeft, UINT_MAX);
            stream.next_in = const_cast<unsigned char*>(input);
            stream.avail_in = static_cast<uInt>(part);
            input += part;
            inputLeft -= part;
        }
        void* buffer = XML_GetBuffer(xmlParser, kStep);
        if (aborted.load(std::memory_order_acquire)) return ZVErr_Aborted;
        if (!buffer) {
            base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser failed getting memory");
            return ZVErr_NoMemory;
        }
        stream.next_out = static_cast<unsigned char*>(buffer);
        stream.avail_out = kStep;
        const int result = inflate(&stream, Z_SYNC_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser zlibInflate failed %d", result);
            return ZVErr_Bad;
        }
        if (aborted.load(std::memory_order_acquire)) return ZVErr_Aborted;
        // The step that reaches the end of the stream is expat's final piece,
        // whether or not it produced bytes: a document cut short (elements
        // left open) is then reported instead of being taken as complete.
        const bool last = result == Z_STREAM_END;
        const int produced = kStep - static_cast<int>(stream.avail_out);
        if (XML_ParseBuffer(xmlParser, produced, last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
            if (!limitPassed) base::Log::error(TRACE_SUBTITLEMANAGER, "Parse error from expat");
            return ZVErr_DfxpError;
        }
        if (aborted.load(std::memory_order_acquire)) return ZVErr_Aborted;
        if (last) break;
    }
    if (paragraphCount == 0) {
        base::Log::error(TRACE_SUBTITLEMANAGER, "No subtitles parsed");
        return ZVErr_DfxpError;
    }
    return ZVErr_OK;
}

void DfxpParser::abort() {
    base::ScopedMutex lock(mutex);
    aborted.store(true, std::memory_order_release);
}

void DfxpParser::seek(int64_t time) {
    base::ScopedMutex lock(mutex);
    if (subtitles.empty()) return;
    // Unsigned comparisons: an absent end (-1) lies after every time.
    const uint64_t t = static_cast<uint64_t>(time);
    const size_t n = subtitles.size();
    size_t i = cursor;
    bool forward = false;
    if (i < n) {
        const Subtitle& entry = *subtitles[i];
        if (t < static_cast<uint64_t>(entry.begin)) {
            forward = false;
        } else if (static_cast<uint64_t>(entry.end) < t) {
            forward = true;
        } else {
            return;
        }
    } else {
        i = n - 1;
        cursor = i;
    }
    if (forward) {
        while (!(t < static_cast<uint64_t>(subtitles[i]->end)) && i != n - 1) cursor = ++i;
    } else {
        while (!(t >= static_cast<uint64_t>(subtitles[i]->begin)) && i != 0) cursor = --i;
    }
}

std::shared_ptr<DfxpParser::Subtitle> DfxpParser::nextSubtitle() {
    base::ScopedMutex lock(mutex);
    if (cursor >= subtitles.size()) return nullptr;
    return subtitles[cursor++];
}

std::shared_ptr<DfxpParser::StyleList> DfxpParser::getStyles() {
    base::ScopedMutex lock(mutex);
    return std::make_shared<StyleList>(styles);
}

void DfxpParser::startElementHandler(void* userData, const char* name, const char** attributes) {
    static_cast<DfxpParser*>(userData)->startElement(name, attributes);
}

void DfxpParser::endElementHandler(void* userData, const char* name) {
    static_cast<DfxpParser*>(userData)->endElement(name);
}

void DfxpParser::characterDataHandler(void* userData, const char* text, int length) {
    if (length > 0) static_cast<DfxpParser*>(userData)->characterData(text, static_cast<size_t>(length));
}

void DfxpParser::fail(const char* reason) {
    if (limitPassed) return;
    limitPassed = true;
    base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser document too large: %s", reason);
    XML_StopParser(xmlParser, XML_FALSE);
}

void DfxpParser::startElement(const char* name, const char** attributes) {
    if (limitPassed) return;
    lastBlank = false;
    if (++depth > kMaxDepth) {
        fail("elements nested too deeply");
        return;
    }
    if (std::strcmp(name, "tt") == 0) {
        for (const char** a = attributes; a[0]; a += 2) {
            if (std::strcmp(a[0], "ttp:tickRate") == 0) {
                leadingInteger(a[1], tickRate);  // saturated when too large
                if (tickRate == 0) tickRate = 1;
                break;
            }
        }
    } else if (std::strcmp(name, "style") == 0) {
        addStyle(attributes);
    } else if (std::strcmp(name, "p") == 0) {
        startParagraph(attributes);
    } else if (std::strcmp(name, "span") == 0) {
        if (current && markup) startSpan(attributes);
    }
}

void DfxpParser::endElement(const char* name) {
    if (limitPassed) return;
    lastBlank = false;
    if (depth > 0) --depth;
    if (!current) return;
    if (std::strcmp(name, "p") == 0) {
        if (!pendingText.empty() || italicOpen) flush();
        if (limitPassed) return;
        {
            base::ScopedMutex lock(mutex);
            subtitles.push_back(current);
        }
        current.reset();
    } else if (std::strcmp(name, "span") == 0) {
        flush();
    } else if (std::strcmp(name, "br") == 0) {
        if (markup) {
            appendPending("<br/>", 5);
        } else {
            appendPending("\n", 1);
        }
    }
}

void DfxpParser::addStyle(const char** attributes) {
    if (styles.size() >= kMaxStyles) {
        fail("too many styles");
        return;
    }
    auto style = std::make_shared<Style>();
    bool italic = false;
    for (const char** a = attributes; a[0]; a += 2) {
        style->attributes[a[0]] = a[1];
        if (std::strcmp(a[0], "xml:id") == 0) style->id = a[1];
        if (std::strcmp(a[0], "tts:fontStyle") == 0 && std::strcmp(a[1], "italic") == 0) italic = true;
    }
    base::ScopedMutex lock(mutex);
    styles.push_back(style);
    if (italic) italicStyleId = style->id;
}

void DfxpParser::startParagraph(const char** attributes) {
    if (static_cast<size_t>(paragraphCount) >= kMaxParagraphs) {
        fail("too many paragraphs");
        return;
    }
    current = std::make_shared<Subtitle>();
    current->id = paragraphCount++;
    // A paragraph opened inside an unfinished one drops that one with its
    // collected text and open span, so no closing tag of it lands here.
    pendingText.clear();
    inSpan = false;
    italicOpen = false;
    paragraphPreserve = false;
    // A refused time leaves its attribute unset.
    int64_t duration = 0;
    for (const char** a = attributes; a[0]; a += 2) {
        int64_t time = 0;
        if (std::strcmp(a[0], "begin") == 0) {
            if (parseTime(a[1], time)) current->begin = time;
        } else if (std::strcmp(a[0], "end") == 0) {
            if (parseTime(a[1], time)) current->end = time;
        } else if (std::strcmp(a[0], "dur") == 0) {
            if (parseTime(a[1], time)) duration = time;
        } else if (std::strcmp(a[0], "xml:space") == 0) {
            paragraphPreserve = std::strcmp(a[1], "preserve") == 0;
        }
    }
    // With both an end and a duration the earlier end wins, compared as
    // unsigned numbers (an end of -1 lies after every time); an end past
    // the 64-bit range is refused like any time that does not fit.
    if (duration != 0) {
        const uint64_t begin = static_cast<uint64_t>(current->begin);
        const uint64_t length = static_cast<uint64_t>(duration);
        int64_t end = 0;
        if (current->end == -1 || static_cast<uint64_t>(current->end) - begin > length) {
            if (__builtin_add_overflow(current->begin, duration, &end))
                base::Log::error(TRACE_SUBTITLEMANAGER,
                                 "DfxpParser time out of range: begin %lld plus dur %lld",
                                 static_cast<long long>(current->begin), static_cast<long long>(duration));
            else
                current->end = end;
        }
    }
}

void DfxpParser::startSpan(const char** attributes) {
    // An open italic span is closed before the next span starts, even with
    // no text between them: every <i> gets its </i> in the same entry.
    if (!pendingText.empty() || italicOpen) flush();
    if (limitPassed) return;
    spanPreserve = false;
    inSpan = true;
    italicOpen = false;
    for (const char** a = attributes; a[0]; a += 2) {
        if (std::strcmp(a[0], "style") == 0) {
            // An empty value names no style, even when the italic style has
            // no id.
            if (a[1][0] != '\0' && italicStyleId == a[1]) {
                if (!fits(3)) return;
                current->text += "<i>";
                italicOpen = true;
            }
        } else if (std::strcmp(a[0], "xml:space") == 0) {
            spanPreserve = std::strcmp(a[1], "preserve") == 0;
        }
    }
}

bool DfxpParser::fits(size_t more) {
    if (current->text.size() + pendingText.size() + more <= kMaxTextPerEntry) return true;
    fail("paragraph text too long");
    return false;
}

void DfxpParser::appendPending(const char* text, size_t length) {
    if (fits(length)) pendingText.append(text, length);
}

void DfxpParser::flush() {
    const bool closeItalic = italicOpen && markup;
    if (closeItalic && !fits(4)) return;
    current->text += pendingText;
    if (closeItalic) current->text += "</i>";
    inSpan = false;
    italicOpen = false;
    pendingText.clear();
}

void DfxpParser::characterData(const char* text, size_t length) {
    if (limitPassed || !current) return;
    const bool preserve = inSpan ? spanPreserve : paragraphPreserve;
    // Written straight into the pending text; the limit is checked once per
    // piece, which is at most a step of input or one entity's replacement.
    const size_t before = pendingText.size();
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!preserve) {
            // Line ends are dropped and a run of blanks keeps its first
            // character, also when expat splits the run between pieces.
            if (c == '\n') continue;
            const bool blank = isBlank(c);
            if (blank && lastBlank) continue;
            lastBlank = blank;
        }
        if (!markup) {
            pendingText += c;
        } else if (c == '<') {
            pendingText += "&lt;";
        } else if (c == '>') {
            pendingText += "&gt;";
        } else if (c == '&') {
            pendingText += "&amp;";
        } else if (c == '\n') {
            pendingText += "<br/>";
        } else {
            pendingText += c;
        }
    }
    if (current->text.size() + pendingText.size() > kMaxTextPerEntry) {
        pendingText.resize(before);
        fail("paragraph text too long");
    }
}

bool DfxpParser::parseTime(const char* value, int64_t& ms) const {
    // The unit is read from the last one or two characters; the length is
    // checked first so that an empty value reads nothing outside itself.
    ms = 0;
    const size_t length = std::strlen(value);
    bool fits = true;
    if (length >= 2 && value[length - 2] == 'm' && value[length - 1] == 's') {
        fits = leadingInteger(value, ms);
    } else if (length >= 1 && value[length - 1] == 's') {
        int64_t whole = 0, fraction = 0;
        fits = leadingInteger(value, whole);
        const char* stop = std::strchr(value, '.');
        if (stop) {
            const size_t digits = static_cast<size_t>(value + length - 1 - (stop + 1));
            char first[4] = {0, 0, 0, 0};
            std::memcpy(first, stop + 1, std::min<size_t>(digits, 3));
            leadingInteger(first, fraction);  // three characters always fit
            if (digits == 1) fraction *= 100;
            if (digits == 2) fraction *= 10;
        }
        fits =
            fits && !__builtin_mul_overflow(whole, 1000, &ms) && !__builtin_add_overflow(ms, fraction, &ms);
    } else if (length >= 1 && value[length - 1] == 't') {
        // Ticks count up from 0; the division is unsigned.
        int64_t ticks = 0;
        uint64_t scaled = 0;
        fits = leadingInteger(value, ticks) && ticks >= 0 &&
               !__builtin_mul_overflow(static_cast<uint64_t>(ticks), uint64_t(1000), &scaled);
        scaled = fits ? scaled / static_cast<uint64_t>(tickRate) : 0;
        fits = fits && scaled <= static_cast<uint64_t>(INT64_MAX);
        ms = static_cast<int64_t>(scaled);
    } else {
        base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser found unknown time type: %.64s", value);
        return true;
    }
    if (!fits) {
        ms = 0;
        base::Log::error(TRACE_SUBTITLEMANAGER, "DfxpParser time out of range: %.64s", value);
    }
    return fits;
}

}  // namespace xml
}  // namespace quorvex
