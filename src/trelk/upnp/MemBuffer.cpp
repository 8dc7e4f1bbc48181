#include "MemBuffer.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "UpnpErrors.h"

namespace quorvex {
namespace upnp {

namespace {

constexpr size_t DEFAULT_SIZE_INC = 5;

void copyBounded(char* dest, const char* src, size_t limit) {
    const size_t n = strnlen(src, limit);
    memcpy(dest, src, n);
    dest[n] = 0;
}

}  // namespace

void membuffer_init(membuffer* m) {
    m->buf = nullptr;
    m->length = 0;
    m->capacity = 0;
    m->size_inc = DEFAULT_SIZE_INC;
}

void membuffer_destroy(membuffer* m) {
    if (!m) return;
    free(m->buf);
    membuffer_init(m);
}

int membuffer_set_size(membuffer* m, size_t new_length) {
    size_t capacity;
    if (new_length >= m->length) {
        if (new_length <= m->capacity) return 0;
        capacity = m->capacity + std::max(new_length - m->length, m->size_inc);
    } else {
        if (m->capacity - new_length <= m->size_inc) return 0;
        capacity = new_length + m->size_inc;
    }
    char* grown = static_cast<char*>(realloc(m->buf, capacity + 1));
    if (!grown) {
        capacity = new_length;
        grown = static_cast<char*>(realloc(m->buf, capacity + 1));
        if (!grown) return UPNP_E_OUTOF_MEMORY;
    }
    m->buf = grown;
    m->capacity = capacity;
    return 0;
}

int membuffer_assign(membuffer* m, const void* buf, size_t buf_len) {
    if (!buf) {
        membuffer_destroy(m);
        return 0;
    }
    const int status = membuffer_set_size(m, buf_len);
    if (status != 0) return status;
    if (buf_len) memcpy(m->buf, buf, buf_len);
    m->length = buf_len;
    if (m->buf) m->buf[buf_len] = 0;
    return 0;
}

int membuffer_assign_str(membuffer* m, const char* c_str) {
    return membuffer_assign(m, c_str, strlen(c_str));
}

int membuffer_insert(membuffer* m, const void* buf, size_t buf_len, size_t index) {
    if (index > m->length) return UPNP_E_OUTOF_BOUNDS;
    if (!buf || buf_len == 0) return 0;
    const int status = membuffer_set_size(m, m->length + buf_len);
    if (status != 0) return status;
    memmove(m->buf + index + buf_len, m->buf + index, m->length - index);
    memcpy(m->buf + index, buf, buf_len);
    m->length += buf_len;
    m->buf[m->length] = 0;
    return 0;
}

int membuffer_append(membuffer* m, const void* buf, size_t buf_len) {
    return membuffer_insert(m, buf, buf_len, m->length);
}

int membuffer_append_str(membuffer* m, const char* c_str) {
    return membuffer_append(m, c_str, strlen(c_str));
}

void membuffer_delete(membuffer* m, size_t index, size_t num_bytes) {
    if (!m || m->length == 0 || index > m->length) return;
    num_bytes = std::min(num_bytes, m->length - index);
    memmove(m->buf + index, m->buf + index + num_bytes, m->length - index - num_bytes);
    // Sized while the old length still stands, so that the shrinking rule
    // applies; a failed shrink keeps the larger block, which stays valid.
    membuffer_set_size(m, m->length - num_bytes);
    m->length -= num_bytes;
    m->buf[m->length] = 0;
}

char* membuffer_detach(membuffer* m) {
    char* bytes = m->buf;
    m->buf = nullptr;
    m->length = 0;
    m->capacity = 0;
    return bytes;
}

void membuffer_attach(membuffer* m, char* new_buf, size_t buf_len) {
    membuffer_destroy(m);
    m->buf = new_buf;
    m->length = buf_len;
    m->capacity = buf_len;
}

int memptr_cmp(const memptr* m, const char* s) {
    const int cmp = strncmp(m->buf, s, m->length);
    if (cmp == 0 && m->length < strlen(s)) return -1;
    return cmp;
}

int memptr_cmp_nocase(const memptr* m, const char* s) {
    const int cmp = strncasecmp(m->buf, s, m->length);
    if (cmp == 0 && m->length < strlen(s)) return -1;
    return cmp;
}

int map_str_to_int(const char* name, size_t name_len, const str_int_entry* table, int num_entries,
                   int case_sensitive) {
    memptr span{const_cast<char*>(name), name_len};
    int top = 0;
    int bottom = num_entries - 1;
    while (top <= bottom) {
        const int mid = top + (bottom - top) / 2;
        const int cmp =
            case_sensitive ? memptr_cmp(&span, table[mid].name) : memptr_cmp_nocase(&span, table[mid].name);
        if (cmp > 0)
            top = mid + 1;
        else if (cmp < 0)
            bottom = mid - 1;
        else
            return mid;
    }
    return -1;
}

int map_int_to_str(int id, const str_int_entry* table, int num_entries) {
    for (int i = 0; i < num_entries; ++i)
        if (table[i].id == id) return i;
    return -1;
}

char* str_alloc(const char* str, size_t str_len) {
    char* copy = static_cast<char*>(malloc(str_len + 1));
    if (!copy) return nullptr;
    memcpy(copy, str, str_len);
    copy[str_len] = 0;
    return copy;
}

void linecopy(char* dest, const char* src) {
    copyBounded(dest, src, LINE_SIZE - 1);
}

void namecopy(char* dest, const char* src) {
    copyBounded(dest, src, NAME_SIZE - 1);
}

void linecopylen(char* dest, const char* src, size_t srclen) {
    copyBounded(dest, src, std::min(srclen, LINE_SIZE - 1));
}

}  // namespace upnp
}  // namespace quorvex
