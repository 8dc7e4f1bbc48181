#pragma once

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

// Text of the front end is EUC-KR: a byte with its high bit set begins a
// two-byte character. The length of the longest prefix of text[0, length)
// that is at most limit bytes and does not end inside such a character.
inline size_t CharBoundaryPrefix(const char* text, size_t length, size_t limit) {
    size_t at = 0;
    while (at < length) {
        const size_t step = (static_cast<unsigned char>(text[at]) >= 0x80 && at + 1 < length) ? 2 : 1;
        if (at + step > limit) break;
        at += step;
    }
    return at;
}

// Copies text into a field of fieldSize bytes, cut at a character boundary
// so that it fits with its NUL; the rest of the field is left as it was.
inline void CopyToField(char* field, size_t fieldSize, const char* text, size_t length) {
    const size_t n = CharBoundaryPrefix(text, length, fieldSize - 1);
    memcpy(field, text, n);
    field[n] = 0;
}

inline void CopyToField(char* field, size_t fieldSize, const char* text) {
    CopyToField(field, fieldSize, text, strlen(text));
}

// A NUL-terminated text in a buffer of a fixed size. Every append is
// bounded: what does not fit is cut at a character boundary and the text is
// marked as cut, so outside input can lengthen no work text beyond its
// buffer. The buffer is the caller's, or owned when only a size is given.
class BoundedText {
public:
    BoundedText(char* storage, size_t size) : m_data(storage), m_size(size), m_owned(false) { clear(); }
    // Takes over the caller's buffer with the text it already holds.
    static BoundedText adopt(char* storage, size_t size) {
        return BoundedText(storage, size, strnlen(storage, size - 1));
    }
    explicit BoundedText(size_t size)
        : m_data(static_cast<char*>(malloc(size))), m_size(size), m_owned(true) {
        if (m_data == nullptr) abort();
        clear();
    }
    ~BoundedText() {
        if (m_owned) free(m_data);
    }
    BoundedText(const BoundedText&) = delete;
    BoundedText& operator=(const BoundedText&) = delete;

    void clear() {
        m_length = 0;
        m_data[0] = 0;
        m_cut = false;
    }
    void append(const char* text, size_t length) {
        const size_t room = m_size - 1 - m_length;
        size_t n = length;
        if (n > room) {
            n = CharBoundaryPrefix(text, length, room);
            m_cut = true;
        }
        memcpy(m_data + m_length, text, n);
        m_length += n;
        m_data[m_length] = 0;
    }
    void append(const char* text) { append(text, strlen(text)); }
    void push(char c) { append(&c, 1); }
    // Shortens the text to its first n bytes (n at most its length).
    void truncate(size_t n) {
        if (n < m_length) {
            m_length = n;
            m_data[n] = 0;
        }
    }
    bool endsWith(char c) const { return m_length > 0 && m_data[m_length - 1] == c; }

    const char* text() const { return m_data; }
    char* data() { return m_data; }
    size_t length() const { return m_length; }
    size_t size() const { return m_size; }
    bool cut() const { return m_cut; }

private:
    BoundedText(char* storage, size_t size, size_t length)
        : m_data(storage), m_size(size), m_owned(false), m_length(length) {
        m_data[length] = 0;
    }

    char* m_data;
    size_t m_size;
    bool m_owned;
    size_t m_length = 0;
    bool m_cut = false;
};
