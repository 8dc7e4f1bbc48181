#include "SentenceSplitter.h"

#include <string.h>

namespace eurofront {

namespace {

bool is_end_mark(char c) {
    return c == '.' || c == '!' || c == '?';
}
bool is_white(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}
bool is_line_break(char c) {
    return c == '\n' || c == '\r';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

// Ends a sentence that ran on to limit (see split_sentence).
char* cut(char* start, char* limit, char* held) {
    for (char* q = limit; q > start; --q) {
        if (is_white(*q)) {
            *q = '\0';
            return q + 1;
        }
    }
    char* c = limit;
    while (c > start + 1 && (static_cast<unsigned char>(*c) & 0xC0) == 0x80) --c;
    *held = *c;
    *c = '\0';
    return c;
}

}  // namespace

char* split_sentence(char* start, size_t max_length, char* held) {
    *held = '\0';
    char* p = start;
    for (; p[0] && p[1] && p[2]; ++p) {
        if (static_cast<size_t>(p - start) == max_length) return cut(start, p, held);
        if (is_end_mark(p[0]) && is_white(p[1]) && !is_lower(p[2])) {
            p[1] = '\0';
            return p + 2;
        }
        if (is_end_mark(p[0]) && p[1] == '"' && is_white(p[2]) && p[3] && !is_lower(p[3])) {
            p[2] = '\0';
            return p + 3;
        }
        if (is_line_break(p[0]) && is_line_break(p[1])) {
            p[0] = '\0';
            return p + 2;
        }
    }
    // The last characters may still reach past the limit.
    if (static_cast<size_t>(p - start) + strlen(p) > max_length) return cut(start, start + max_length, held);
    return nullptr;
}

}  // namespace eurofront
