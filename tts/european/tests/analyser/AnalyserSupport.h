// The analyser as the engine drives it, for the tests: created through the
// library's factory, its labels read from its members.
#ifndef EUROFRONT_TESTS_ANALYSER_SUPPORT_H
#define EUROFRONT_TESTS_ANALYSER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CLangAnalEu.h"

namespace eurofront::test {

// Tests that open packs run under with-pack-root, which binds a pack folder
// on /mtd_exe/TTS; without it they skip with its reason.
#define EU_SKIP_WITHOUT_PACK_ROOT()                                                         \
    do {                                                                                    \
        if (const char* why = std::getenv("ZV_PACK_ROOT_UNAVAILABLE")) GTEST_SKIP() << why; \
    } while (0)

class Analyser {
public:
    Analyser() : a_(static_cast<CLangAnalEu*>(CreateLangEnglish())) {}
    ~Analyser() { DestroyLangEnglish(a_); }
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    CLangAnalEu* operator->() const { return a_; }

    int load(int language) {
        a_->SetLanguage(language);
        return a_->InitialLoad(nullptr);
    }
    std::vector<std::string> labels() const {
        return std::vector<std::string>(a_->labels, a_->labels + a_->label_count);
    }
    // The current phones of the labels ("p.p^p-c+n=n.n...").
    std::string phones() const {
        std::string out;
        for (const std::string& l : labels()) {
            size_t from = l.find('-') + 1;
            out += (out.empty() ? "" : " ") + l.substr(from, l.find('+') - from);
        }
        return out;
    }

private:
    CLangAnalEu* a_;
};

}  // namespace eurofront::test

#endif
