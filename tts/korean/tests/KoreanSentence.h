#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "KoreanText.h"
#include "LingAnal.h"

namespace kofront_test {

// One eojeol as a test sets it up: fields in UTF-8 (pron and graph are
// converted to EUC-KR unless they are letters already).
struct EojeolFields {
    std::string word, pron, posTag, g2pTags, graph, plu;
    int breakLevel = 0;
};

// An analysis state whose sentence holds the given eojeols.
class SentenceState {
public:
    explicit SentenceState(const std::vector<EojeolFields>& eojeols, bool lettersInPron = false) {
        memset(&m_state, 0, sizeof m_state);
        m_state.outputMode = 1;
        InitSent_kr(&m_state.sent);
        SetEojeolSize_kr(&m_state.sent, static_cast<int>(eojeols.size()));
        for (size_t i = 0; i < eojeols.size(); ++i) {
            const EojeolFields& f = eojeols[i];
            Eojeol* e = eojeol(static_cast<int>(i));
            set(e->word, euc(f.word));
            set(e->pron, lettersInPron ? f.pron : euc(f.pron));
            set(e->posTag, euc(f.posTag));
            set(e->g2pTags, f.g2pTags);
            set(e->graph, euc(f.graph));
            set(e->plu, f.plu);
            e->breakLevel = f.breakLevel;
        }
    }
    ~SentenceState() { ClearSent_kr(&m_state.sent); }
    SentenceState(const SentenceState&) = delete;
    SentenceState& operator=(const SentenceState&) = delete;

    LingAnal* state() { return &m_state; }
    Eojeol* eojeol(int i) { return static_cast<Eojeol*>(GetValueMyVector_kr(&m_state.sent, i)); }

private:
    template <size_t N>
    static void set(char (&field)[N], const std::string& text) {
        strncpy(field, text.c_str(), N - 1);
        field[N - 1] = 0;
    }

    LingAnal m_state;
};

}  // namespace kofront_test
