#ifndef QUORVEX_VELMAR_ITERATORSCACHE_H
#define QUORVEX_VELMAR_ITERATORSCACHE_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "Mutex.h"

namespace quorvex {
namespace application {
namespace velmar {

// Reads one code point at cursor and advances it. A malformed sequence
// (a stray or missing continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF) reads as U+FFFD and ends before the byte that broke
// it, which starts the next character. A NUL never continues a sequence, so
// a cut one at the end of a NUL-terminated text never runs past it.
uint32_t decodeUtf8(const char*& cursor);
// The same, never reading at or past limit.
uint32_t decodeUtf8(const char*& cursor, const char* limit);
// Writes codePoint as UTF-8 at buffer (up to 4 bytes); returns the end.
char* encodeUtf8(uint32_t codePoint, char* buffer);
// Number of code points of a UTF-8 text, as decodeUtf8 reads them.
size_t utf8Length(const char* text, size_t bytes);
// Byte offset of the last character before end, as decodeUtf8 reads the
// text from its start (0 for an empty text).
size_t utf8LastStart(const char* text, size_t end);

// Pools of line-break iterators per locale; the break rules are the same
// for every locale, the locale only picks the pool.
class IteratorsCache {
public:
    // Walks a UTF-8 text and reports where a line may break: after
    // mandatory breaks, after runs of spaces, after hyphens.
    class Iterator {
    public:
        void setText(const char* text, size_t length);
        int32_t first();
        int32_t last();
        // Byte offset of the next break from begin; -1 at the end.
        int32_t next();

        const char* begin = nullptr;
        const char* position = nullptr;
        const char* limit = nullptr;
    };

    static IteratorsCache& instance();

    Iterator* acquire(const std::string& locale);
    void release(const std::string& locale, Iterator* iterator);
    // Destroys every idle iterator.
    void clear();
    // Idle iterators held for the locale.
    size_t idle(const std::string& locale);

    IteratorsCache() = default;
    ~IteratorsCache();
    IteratorsCache(const IteratorsCache&) = delete;
    IteratorsCache& operator=(const IteratorsCache&) = delete;

private:
    base::Mutex m_mutex{MutexRank_Unranked, "VelmarTextIteratorsCacheMutex"};
    std::map<std::string, std::list<Iterator*>> m_idle;
};

// Borrows an iterator for one scope and gives it back.
class ScopedIterator {
public:
    explicit ScopedIterator(const std::string& locale)
        : m_locale(locale), m_iterator(IteratorsCache::instance().acquire(locale)) {}
    ~ScopedIterator() { IteratorsCache::instance().release(m_locale, m_iterator); }
    ScopedIterator(const ScopedIterator&) = delete;
    ScopedIterator& operator=(const ScopedIterator&) = delete;
    IteratorsCache::Iterator* operator->() const { return m_iterator; }

private:
    std::string m_locale;
    IteratorsCache::Iterator* m_iterator;
};

}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
