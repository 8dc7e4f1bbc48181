#include "SentenceSplitter.h"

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

}  // namespace

char* split_sentence(char* start) {
    for (char* p = start; p[0] && p[1] && p[2]; ++p) {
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
    return nullptr;
}

}  // namespace eurofront
