#include "IteratorsCache.h"

#include <cstdint>

#include "Utf8.h"

namespace quorvex {
namespace application {
namespace velmar {

namespace {

bool isMandatoryBreak(uint32_t c) {
    return c == 0x0A || c == 0x0C || c == 0x0D || c == 0x2028 || c == 0x2029;
}

bool isHyphen(uint32_t c) {
    switch (c) {
        case 0x002D:
        case 0x058A:
        case 0x05BE:
        case 0x1400:
        case 0x1806:
        case 0x2010:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2015:
        case 0x2E17:
        case 0x2E1A:
        case 0x2E3A:
        case 0x2E3B:
        case 0x301C:
        case 0x3030:
        case 0x30A0:
        case 0xFE31:
        case 0xFE32:
        case 0xFE58:
        case 0xFE63:
        case 0xFF0D:
            return true;
        default:
            return false;
    }
}

bool isBreakSpace(uint32_t c) {
    return c == 0x09 || c == 0x20 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// limit none: only a NUL ends a cut sequence (it never continues one).
uint32_t decode(const char*& cursor, const char* limit) {
    uint32_t codePoint;
    size_t length;
    const size_t available = limit ? size_t(limit - cursor) : SIZE_MAX;
    if (!base::decodeUtf8Sequence(cursor, available, codePoint, length)) codePoint = kReplacement;
    cursor += length;
    return codePoint;
}

}  // namespace

uint32_t decodeUtf8(const char*& cursor, const char* limit) {
    return decode(cursor, limit);
}

uint32_t decodeUtf8(const char*& cursor) {
    return decode(cursor, nullptr);
}

char* encodeUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c <= 0xFFFF) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | ((c >> 18) & 0x07));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
    return out;
}

size_t utf8Length(const char* text, size_t bytes) {
    size_t count = 0;
    for (const char *cursor = text, *limit = text + bytes; cursor < limit; ++count) decode(cursor, limit);
    return count;
}

size_t utf8LastStart(const char* text, size_t end) {
    if (end == 0) return 0;
    // The nearest byte before end that is no continuation byte starts a
    // character; when that character ends at end it is the last one, else
    // the last is the stray continuation byte before end.
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (uint8_t(text[start]) & 0xC0) == 0x80) --start;
    const char* cursor = text + start;
    decode(cursor, text + end);
    return cursor == text + end ? start : end - 1;
}

void IteratorsCache::Iterator::setText(const char* text, size_t length) {
    begin = position = text;
    limit = text + length;
}

int32_t IteratorsCache::Iterator::first() {
    position = begin;
    return 0;
}

int32_t IteratorsCache::Iterator::last() {
    position = limit;
    return int32_t(limit - begin);
}

int32_t IteratorsCache::Iterator::next() {
    if (position >= limit) return -1;
    bool afterSpace = false;
    while (position < limit) {
        const char* start = position;
        const uint32_t c = decodeUtf8(position, limit);
        if (isMandatoryBreak(c)) return int32_t(position - begin);
        if (isHyphen(c)) {
            if (afterSpace) {
                position = start;
                return int32_t(position - begin);
            }
            afterSpace = true;
        } else if (isBreakSpace(c)) {
            afterSpace = true;
        } else if (afterSpace) {
            position = start;
            return int32_t(position - begin);
        }
    }
    return int32_t(limit - begin);
}

IteratorsCache& IteratorsCache::instance() {
    // Made once and never destroyed: layouts on any thread may still give
    // iterators back while the process ends.
    static IteratorsCache* const cache = new IteratorsCache;
    return *cache;
}

IteratorsCache::~IteratorsCache() {
    clear();
}

IteratorsCache::Iterator* IteratorsCache::acquire(const std::string& locale) {
    base::ScopedMutex lock(m_mutex);
    auto entry = m_idle.find(locale);
    if (entry == m_idle.end()) return new Iterator;
    Iterator* iterator = entry->second.front();
    entry->second.pop_front();
    if (entry->second.empty()) m_idle.erase(entry);
    return iterator;
}

void IteratorsCache::release(const std::string& locale, Iterator* iterator) {
    if (!iterator) return;
    base::ScopedMutex lock(m_mutex);
    m_idle[locale].push_back(iterator);
}

void IteratorsCache::clear() {
    base::ScopedMutex lock(m_mutex);
    for (auto& entry : m_idle)
        for (Iterator* iterator : entry.second) delete iterator;
    m_idle.clear();
}

size_t IteratorsCache::idle(const std::string& locale) {
    base::ScopedMutex lock(m_mutex);
    auto entry = m_idle.find(locale);
    return entry == m_idle.end() ? 0 : entry->second.size();
}

}  // namespace velmar
}  // namespace application
}  // namespace quorvex
