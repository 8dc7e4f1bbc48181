#ifndef QZR_PCSTRING_H
#define QZR_PCSTRING_H

#include <cstddef>

// 8-bit text, exactly as the system library's functions of the same use.
// Printing always takes the buffer's size: there is no unsized form.
class PCString {
public:
    static char* Concate(char* to, const char* from);
    static char* Concate(char* to, const char* from, size_t n);
    static int Diff(const char* a, const char* b);
    static int Diff(const char* a, const char* b, size_t n);
    static char* Copy(char* to, const char* from);
    // strncpy: n bytes always written, no terminator when from is longer.
    static char* Copy(char* to, const char* from, size_t n);
    static size_t Length(const char* text);
    static char* Char(const char* text, int c);
    static char* StrStr(const char* text, const char* pattern);
    // vsnprintf.
    static int Print(char* buffer, size_t size, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    // strtol in base 10, no error report.
    static long Integer(const char* text);
    // strtol; EINVAL sets ERROR_INVALID_ARG, ERANGE ERROR_OVERFLOW, another
    // errno ERROR_ETC with it as native error. The value in every case.
    static long Long(const char* text, char** end, int base);
};

#endif
