#include "PCString.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "PCError.h"
#include "PCErrorNumber.h"

char* PCString::Concate(char* to, const char* from) {
    return std::strcat(to, from);
}

char* PCString::Concate(char* to, const char* from, size_t n) {
    return std::strncat(to, from, n);
}

int PCString::Diff(const char* a, const char* b) {
    return std::strcmp(a, b);
}

int PCString::Diff(const char* a, const char* b, size_t n) {
    return std::strncmp(a, b, n);
}

char* PCString::Copy(char* to, const char* from) {
    return std::strcpy(to, from);
}

char* PCString::Copy(char* to, const char* from, size_t n) {
    return std::strncpy(to, from, n);
}

size_t PCString::Length(const char* text) {
    return std::strlen(text);
}

char* PCString::Char(const char* text, int c) {
    return const_cast<char*>(std::strchr(text, c));
}

char* PCString::StrStr(const char* text, const char* pattern) {
    return const_cast<char*>(std::strstr(text, pattern));
}

int PCString::Print(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

long PCString::Integer(const char* text) {
    return std::strtol(text, nullptr, 10);
}

long PCString::Long(const char* text, char** end, int base) {
    errno = 0;
    const long value = std::strtol(text, end, base);
    const int error = errno;
    if (error == EINVAL)
        PCError::Set(PCErrorNumber::ERROR_INVALID_ARG, 0);
    else if (error == ERANGE)
        PCError::Set(PCErrorNumber::ERROR_OVERFLOW, 0);
    else if (error != 0)
        PCError::Set(PCErrorNumber::ERROR_ETC, error);
    return value;
}
