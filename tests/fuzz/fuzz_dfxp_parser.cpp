// Reads arbitrary timed-text documents. The first byte chooses the mode:
// bit 0 markup text, bit 1 the rest is handed over as the zlib stream
// itself (corrupt and cut streams); otherwise the rest is the document and
// is compressed first, so that the fuzzer works on the XML. Whatever comes
// out must hold only the parser's own tags, balanced, within the limits.
#include "DfxpParser.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using quorvex::xml::DfxpParser;

// Markup text: after the parser's own tags, no '<' or '>' is left and
// every '&' starts one of the three escapes; each <i> is closed.
void checkMarkup(const std::string& text) {
    int open = 0;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "<i>") == 0) {
            if (open++ != 0) abort();
            i += 3;
        } else if (text.compare(i, 4, "</i>") == 0) {
            if (--open != 0) abort();
            i += 4;
        } else if (text.compare(i, 5, "<br/>") == 0) {
            i += 5;
        } else if (text[i] == '<' || text[i] == '>') {
            abort();
        } else if (text[i] == '&') {
            if (text.compare(i, 5, "&amp;") == 0) {
                i += 5;
            } else if (text.compare(i, 4, "&lt;") == 0 || text.compare(i, 4, "&gt;") == 0) {
                i += 4;
            } else {
                abort();
            }
        } else {
            ++i;
        }
    }
    if (open != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool markup = data[0] & 1;
    const bool raw = data[0] & 2;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (!raw) {
        uLongf length = compressBound(input.size());
        std::string compressed(length, '\0');
        if (compress(reinterpret_cast<Bytef*>(&compressed[0]), &length,
                     reinterpret_cast<const Bytef*>(input.data()), input.size()) != Z_OK)
            abort();
        compressed.resize(length);
        input.swap(compressed);
    }

    DfxpParser parser(markup);
    parser.parse(input);
    size_t count = 0;
    int64_t lastBegin = 0;
    while (auto entry = parser.nextSubtitle()) {
        if (++count > DfxpParser::kMaxParagraphs) abort();
        if (entry->text.size() > DfxpParser::kMaxTextPerEntry) abort();
        if (markup) checkMarkup(entry->text);
        lastBegin = entry->begin;
    }
    // The cursor walk over whatever was read, both ways and past the ends.
    for (const int64_t time :
         {lastBegin, int64_t{0}, int64_t{-1}, static_cast<int64_t>(static_cast<uint64_t>(lastBegin) + 1),
          int64_t{INT64_MAX}}) {
        parser.seek(time);
        parser.nextSubtitle();
    }
    return 0;
}
