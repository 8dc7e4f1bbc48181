#ifndef BRASTLE_TESTS_DEBUGCAPTURE_H
#define BRASTLE_TESTS_DEBUGCAPTURE_H

#include <cstdio>
#include <string>

#include "CCDebug.h"

namespace brastletest {

// Captures what the debug modules print while it lives.
class DebugCapture {
public:
    DebugCapture() : m_file(std::tmpfile()) { CCDebug::DebugIO.store(m_file); }
    ~DebugCapture() {
        CCDebug::DebugIO.store(nullptr);
        std::fclose(m_file);
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::string text() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string out;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, m_file)) > 0) out.append(buffer, got);
        return out;
    }

private:
    FILE* m_file;
};

}  // namespace brastletest

#endif
