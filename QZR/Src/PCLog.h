#ifndef QZR_PCLOG_H
#define QZR_PCLOG_H

#include <cstdarg>

// The printer every output of the library goes through: standard output,
// while printing is enabled. No allocation on any print path.
class PCLog {
public:
    // The print switch; nothing in the library turns it off.
    static bool m_IsEnable;

    // Writes the formatted text; the number of characters written.
    static int Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static int PrintV(const char* format, va_list arguments);
    // The number's text as Seterrstr gives it, without a newline.
    static void PrintErrorString(int number);
    // The module table's name for exactly id; its length, or id itself when
    // no row has that id (nothing written).
    static int GetStringWithModule(unsigned int id, char* buffer);
    // At most 25 characters of name, and "~" when it was cut; name's length.
    static int GetShortFunctionName(const char* name, char* buffer);
    // Release assertions: print "Assertion failed: file (line) - expression"
    // and return; the message is not printed.
    static void _PCAssert_Rel(const char* expression, const char* file, unsigned long line,
                              const char* message, ...);
    static void _PCAssert_Return_Rel(const char* expression, const char* file, unsigned long line);
};

// Debug assertions: report the thread and its call stack, then end the
// process abnormally. The second form first writes its message to standard
// error.
[[noreturn]] void _PCAssert(const char* expression, const char* file, unsigned long line);
[[noreturn]] void _PCAssert(const char* expression, const char* file, unsigned long line, const char* format,
                            ...) __attribute__((format(printf, 4, 5)));
// "Call stack:" and at most 50 symbolised frames on standard error.
void PrintBackTrace();

#endif
