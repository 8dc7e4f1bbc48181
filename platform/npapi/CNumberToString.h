#ifndef NPAPI_CNUMBERTOSTRING_H
#define NPAPI_CNUMBERTOSTRING_H

#include <string>

// The browser process's number formatting, which its plug-ins call.
class CNumberToString {
public:
    // Signed decimal text.
    static void NumberToString(std::string& out, int value);
    // The shortest text that reads back as the same value ("2", "-1.5",
    // "0.25"); strtod reads it.
    static void NumberToString(std::string& out, float value);
};

#endif
