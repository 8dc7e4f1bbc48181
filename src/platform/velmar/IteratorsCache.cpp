#include "IteratorsCache.h"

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

// limit none: only a NUL ends a cut sequence.
uint32_t decode(const char*& cursor, const char* limit) {
    const uint8_t lead = uint8_t(*cursor++);
    int follow;
    uint32_t value;
    if (lead < 0x80) return lead;
    if ((lead & 0xE0) == 0xC0) {
        follow = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        follow = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        follow = 3;
        value = lead & 0x07;
    } else {
        return lead;
    }
    // A sequence cut short by the end of the text (or a NUL) ends there.
    for (; follow > 0 && (!limit || cursor < limit) && *cursor != '\0'; --follow)
        value = (value << 6) | (uint8_t(*cursor++) & 0x3F);
    return value;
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
    for (size_t i = 0; i < bytes; ++count) {
        const uint8_t lead = uint8_t(text[i]);
        i += (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    }
    return count;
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
