#ifndef QUORVEX_VELMAR_TESTS_FONTTESTSUPPORT_H
#define QUORVEX_VELMAR_TESTS_FONTTESTSUPPORT_H

#include <cstdio>
#include <memory>
#include <string>

#include "FontManager.h"
#include "FreetypeCache.h"
#include "Style.h"
#include "TestPaths.h"

namespace quorvex {
namespace application {
namespace velmar {
namespace fonttest {

inline const std::string kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";
inline const std::string kSans = kDejaVuDir + "DejaVuSans.ttf";
inline const std::string kSansBold = kDejaVuDir + "DejaVuSans-Bold.ttf";
inline const std::string kSansOblique = kDejaVuDir + "DejaVuSans-Oblique.ttf";
inline const std::string kSansBoldOblique = kDejaVuDir + "DejaVuSans-BoldOblique.ttf";
inline const std::string kSerif = kDejaVuDir + "DejaVuSerif.ttf";
inline const std::string kMono = kDejaVuDir + "DejaVuSansMono.ttf";
inline const std::string kMonoOblique = kDejaVuDir + "DejaVuSansMono-Oblique.ttf";
inline const std::string kNanum = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";

// The font description of tests/data/fonts, loaded once per process (a
// second load would add nothing).
inline void loadFontFixture() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    FontManager::load(quorvex::test::testDataPath("fonts"));
}

// Drops the shared default style and the glyph caches, so that every face
// a test opened is closed when its handles go.
inline void releaseTextEngine() {
    Style::clearDefaultStyle();
    ftcache::shutdown();
}

// The first line a command prints; empty when it cannot run.
inline std::string runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::string();
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
    pclose(pipe);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace fonttest
}  // namespace velmar
}  // namespace application
}  // namespace quorvex

#endif
