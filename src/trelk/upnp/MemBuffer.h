#ifndef QUORVEX_UPNP_MEMBUFFER_H
#define QUORVEX_UPNP_MEMBUFFER_H

#include <cstddef>

namespace quorvex {
namespace upnp {

// Line fields hold 180 characters with their zero, names 256.
constexpr size_t LINE_SIZE = 180;
constexpr size_t NAME_SIZE = 256;

// A growable byte buffer; while it has bytes, the byte at length is zero.
// capacity does not count that byte.
struct membuffer {
    char* buf;
    size_t length;
    size_t capacity;
    size_t size_inc;
};

// A view of bytes held elsewhere.
struct memptr {
    char* buf;
    size_t length;
};

// One row of a name-to-id table, sorted by the order its lookups use.
struct str_int_entry {
    const char* name;
    int id;
};

// Buffer operations return 0 or UPNP_E_OUTOF_MEMORY unless said otherwise.
void membuffer_init(membuffer* m);
void membuffer_destroy(membuffer* m);
// Adjusts the capacity for a coming length; the length stays.
int membuffer_set_size(membuffer* m, size_t new_length);
// Null bytes destroy the buffer (result 0).
int membuffer_assign(membuffer* m, const void* buf, size_t buf_len);
int membuffer_assign_str(membuffer* m, const char* c_str);
// UPNP_E_OUTOF_BOUNDS for an index beyond the length.
int membuffer_insert(membuffer* m, const void* buf, size_t buf_len, size_t index);
int membuffer_append(membuffer* m, const void* buf, size_t buf_len);
int membuffer_append_str(membuffer* m, const char* c_str);
// Removes up to num_bytes from index; the index must not exceed the length.
void membuffer_delete(membuffer* m, size_t index, size_t num_bytes);
// The bytes, now the caller's; the buffer is left empty.
char* membuffer_detach(membuffer* m);
// Adopts malloc'ed bytes that end with a zero at buf_len.
void membuffer_attach(membuffer* m, char* new_buf, size_t buf_len);

// 0 when the view's bytes agree with the start of the text, -1 when they
// agree but the text is longer, otherwise the sign of the first difference.
int memptr_cmp(const memptr* m, const char* s);
int memptr_cmp_nocase(const memptr* m, const char* s);

// Index of the row named by the span (bisection), or -1.
int map_str_to_int(const char* name, size_t name_len, const str_int_entry* table, int num_entries,
                   int case_sensitive);
// Index of the first row with the id, or -1.
int map_int_to_str(int id, const str_int_entry* table, int num_entries);

// A malloc'ed zero-terminated copy, or null.
char* str_alloc(const char* str, size_t str_len);
// Copies that always fit a line (179 characters) or a name (255).
void linecopy(char* dest, const char* src);
void namecopy(char* dest, const char* src);
void linecopylen(char* dest, const char* src, size_t srclen);

}  // namespace upnp
}  // namespace quorvex

#endif
