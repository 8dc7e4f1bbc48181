#include "PreProcessDriver.h"

#include <string.h>

#include "BoundedText.h"
#include "ConvertPreProcess.h"
#include "LingAnal.h"

namespace {

struct Entity {
    const char* text;
    char becomes;
};

const Entity kEntities[] = {
    {"&nbsp;", ' '}, {"&lt;", '<'},  {"&gt;", '>'},  {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'},
    {"&#33;", '!'},  {"&#34;", '"'}, {"&#35;", '#'}, {"&#36;", '$'}, {"&#37;", '%'},   {"&#38;", '&'},
    {"&#39;", '\''}, {"&#40;", '('}, {"&#41;", ')'}, {"&#44;", ','}, {"&#45;", '-'},   {"&#46;", '.'},
};

enum Class { Ascii, Hangul, Symbol, Other };

Class classOf(const unsigned char* p) {
    const unsigned char a = p[0], b = p[1];
    if (a < 0x80) return Ascii;
    if (a >= 0xB0 && a <= 0xC8 && b >= 0xA1 && b <= 0xFE) return Hangul;
    if (((a >= 0xA1 && a <= 0xAC) || (a >= 0xCA && a <= 0xFD)) && b >= 0xA1 && b <= 0xFE) return Symbol;
    if (a >= 0x81 && a <= 0xC8 && b >= 0x41 && b <= 0xFE) return Hangul;
    return Other;
}

bool isLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isSentenceMark(unsigned char c) {
    return c == '.' || c == '?' || c == '!';
}

// Whether the marks at p end their word: a run of full stops, question and
// exclamation marks up to a blank or the end. Such marks end a sentence and
// belong to no symbol run ("3:30." is the time 3:30).
bool endsWord(const unsigned char* p) {
    if (!isSentenceMark(*p)) return false;
    while (isSentenceMark(*p)) ++p;
    return *p == 0 || *p == ' ';
}

enum State { SEPARATORS, LETTERS, NUMBER, SYMBOLS, HANGUL_TRAIL, HANGUL };
enum Finish { AsText, AsWords, AsSymbols, AsNumber };

// The scanner of preprocess_PreProcess: the run being collected, a number
// that waits for the run after it, and the separators saved between them.
class Scanner {
public:
    Scanner(PreProcess* pp, char* out)
        : m_pp(pp),
          m_out(out, kNormalisedBytes),
          m_run(m_runStorage, sizeof m_runStorage),
          m_pending(m_pendingStorage, sizeof m_pendingStorage),
          m_saved(m_savedStorage, sizeof m_savedStorage) {}

    void scan(const char* in) {
        m_in = in;
        m_inLength = strlen(in);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
        while (*p != 0) {
            if (*p == '\n') {
                ++p;
                continue;
            }
            p = step(p);
        }
        end();
    }

private:
    // Handles the character at p; returns where the next one starts.
    const unsigned char* step(const unsigned char* p) {
        const Class cls = classOf(p);
        const unsigned char c = *p;
        const size_t width = cls == Symbol ? 2 : 1;
        // An over-long run is finished as its kind and goes on as a new one.
        if (m_state != HANGUL_TRAIL && m_run.length() + (cls == Hangul ? 2 : width) > kMaxRunBytes &&
            continuesRun(cls, c)) {
            finish(runKind());
            m_run.clear();
        }
        switch (m_state) {
            case SEPARATORS:
                if (cls == Ascii && (c == ' ' || c == '\'' || c == '"' || c == '.'))
                    return add(p, cls, SEPARATORS);
                if (cls == Ascii && isLetter(c)) return finishAndStart(p, cls, AsText, LETTERS);
                if (cls == Ascii && isDigit(c)) return finishAndStart(p, cls, AsText, NUMBER);
                if (cls == Hangul) {
                    // A comma (or a quotation mark) between a number and the
                    // word after it: the word is no counter of it ("(2) 배",
                    // 사과 2, 배 3개).
                    if (m_hasPending && !onlyBlanks()) {
                        char none[1] = {0};
                        convertPending(none);
                    }
                    if (m_hasPending) {
                        m_saved.clear();
                        m_saved.append(m_run.text(), m_run.length());
                    }
                    if (!m_hasPending) finish(AsText);
                    return start(p, cls, HANGUL_TRAIL);
                }
                return finishAndStart(p, cls, AsText, SYMBOLS);
            case LETTERS:
                if (cls == Ascii && isLetter(c)) return add(p, cls, LETTERS);
                if (cls == Ascii && strchr(" ,.?!\"", c) != nullptr)
                    return finishAndStart(p, cls, AsWords, SEPARATORS);
                if (cls == Ascii && isDigit(c)) return add(p, cls, SYMBOLS);
                if (cls == Hangul) return finishAndStart(p, cls, AsWords, HANGUL_TRAIL);
                if (cls == Symbol) return finishAndStart(p, cls, AsWords, SYMBOLS);
                return add(p, cls, SYMBOLS);
            case NUMBER:
                if (cls == Ascii && (c == ',' || isDigit(c) || c == '.')) return add(p, cls, NUMBER);
                // 2024. 12. 28.: the blanks of a date are part of its number.
                if (c == ' ' && endsWithMark() &&
                    IsSpacedDateStop(m_in, m_inLength,
                                     static_cast<size_t>(reinterpret_cast<const char*>(p) - m_in) - 1))
                    return p + 1;
                if (cls == Ascii && (c == ' ' || c == '\'' || c == '"')) return pend(p, cls, SEPARATORS);
                if (cls == Ascii && isLetter(c))
                    return endsWithMark() ? pend(p, cls, SEPARATORS) : add(p, cls, SYMBOLS);
                if (cls == Hangul) return pend(p, cls, endsWithMark() ? SEPARATORS : HANGUL_TRAIL);
                if (cls == Ascii && c == '%') return pend(p, cls, SYMBOLS);
                return add(p, cls, SYMBOLS);
            case SYMBOLS:
                if (cls == Ascii && (c == ' ' || c == ',' || endsWord(p)))
                    return finishAndStart(p, cls, AsSymbols, SEPARATORS);
                if (cls == Hangul) return finishAndStart(p, cls, AsSymbols, HANGUL_TRAIL);
                return add(p, cls, SYMBOLS);
            case HANGUL_TRAIL:
                m_run.push(static_cast<char>(c));
                m_state = HANGUL;
                return p + 1;
            case HANGUL:
                if (cls == Hangul) return add(p, cls, HANGUL_TRAIL);
                if (cls == Ascii && (c == ' ' || c == '.' || c == ','))
                    return finishAndStart(p, cls, AsText, SEPARATORS);
                // A hyphen right after a word joins a number to it (코로나-19):
                // no minus sign, and the number a word of its own.
                if (c == '-' && isDigit(p[1])) {
                    finish(AsText);
                    m_out.push(kSplitMark);
                    m_run.clear();
                    m_state = SEPARATORS;
                    return p + 1;
                }
                if (cls == Ascii && isLetter(c)) return finishAndStart(p, cls, AsText, LETTERS);
                if (cls == Ascii && isDigit(c)) return finishAndStart(p, cls, AsText, NUMBER);
                return finishAndStart(p, cls, AsText, SYMBOLS);
        }
        return p + 1;
    }

    // Whether the character at p would be added to the current run.
    bool continuesRun(Class cls, unsigned char c) const {
        switch (m_state) {
            case SEPARATORS:
                return cls == Ascii && (c == ' ' || c == '\'' || c == '"' || c == '.');
            case LETTERS:
                return cls == Ascii && isLetter(c);
            case NUMBER:
                return cls == Ascii && (c == ',' || isDigit(c) || c == '.');
            case SYMBOLS:
                return !(cls == Hangul || (cls == Ascii && (c == ' ' || c == ',')));
            case HANGUL:
                return cls == Hangul;
            default:
                return false;
        }
    }

    Finish runKind() const {
        switch (m_state) {
            case LETTERS:
                return AsWords;
            case NUMBER:
                return AsNumber;
            case SYMBOLS:
                return AsSymbols;
            default:
                return AsText;
        }
    }

    bool onlyBlanks() const {
        for (size_t i = 0; i < m_run.length(); ++i)
            if (m_run.text()[i] != ' ') return false;
        return m_run.length() > 0;
    }

    bool endsWithMark() const { return m_run.endsWith(',') || m_run.endsWith('.'); }

    const unsigned char* add(const unsigned char* p, Class cls, State next) {
        m_run.append(reinterpret_cast<const char*>(p), cls == Symbol ? 2 : 1);
        m_state = next;
        return p + (cls == Symbol ? 2 : 1);
    }

    const unsigned char* start(const unsigned char* p, Class cls, State next) {
        m_run.clear();
        return add(p, cls, next);
    }

    const unsigned char* finishAndStart(const unsigned char* p, Class cls, Finish kind, State next) {
        finish(kind);
        return start(p, cls, next);
    }

    // The pending number becomes the run; a final comma or period of it is
    // a run of its own, and the current byte is looked at again.
    const unsigned char* pend(const unsigned char* p, Class cls, State next) {
        m_pending.clear();
        m_pending.append(m_run.text(), m_run.length());
        m_hasPending = true;
        if (endsWithMark()) {
            const char last = m_run.text()[m_run.length() - 1];
            m_pending.truncate(m_pending.length() - 1);
            m_run.clear();
            m_run.push(last);
            m_state = next;
            return p;
        }
        return start(p, cls, next);
    }

    // A conversion's result goes whole or not at all, so that its marks
    // stay paired.
    void appendWhole(const char* text) {
        const size_t length = strlen(text);
        if (m_out.length() + length < m_out.size()) m_out.append(text, length);
    }

    void convertPending(const char* following) {
        if (!m_hasPending) return;
        char result[kResultBytes];
        Convert_numbers_PreProcess(m_pp, m_pending.data(), const_cast<char*>(following), result);
        appendWhole(result);
        m_hasPending = false;
    }

    void finish(Finish kind) {
        // The run follows a number directly or after blanks.
        const bool afterNumber = m_hasPending || m_blanksAfterNumber;
        m_blanksAfterNumber = m_hasPending && kind == AsText && onlyBlanks();
        if (m_hasPending) {
            convertPending(m_run.text());
            if (m_state == HANGUL) {
                m_out.append(m_saved.text(), m_saved.length());
                m_saved.clear();
            }
        }
        convertRun(kind, afterNumber);
    }

    // afterNumber: the run follows a number that waited for it.
    void convertRun(Finish kind, bool afterNumber) {
        char result[kResultBytes];
        char empty[1] = {0};
        switch (kind) {
            case AsText:
                m_out.append(m_run.text(), m_run.length());
                return;
            case AsWords:
                Convert_words_PreProcess(m_pp, m_run.data(), result, afterNumber);
                break;
            case AsSymbols:
                Convert_symbols_PreProcess(m_pp, m_run.data(), result);
                break;
            case AsNumber:
                Convert_numbers_PreProcess(m_pp, m_run.data(), empty, result);
                break;
        }
        appendWhole(result);
    }

    void end() {
        const bool afterNumber = m_hasPending || m_blanksAfterNumber;
        if (m_hasPending) {
            convertPending(m_run.text());
            m_out.append(m_saved.text(), m_saved.length());
        }
        if (m_run.length() == 0) return;
        convertRun(runKind(), afterNumber);
    }

    PreProcess* m_pp;
    const char* m_in = nullptr;  // the text being scanned
    size_t m_inLength = 0;
    BoundedText m_out;
    State m_state = SEPARATORS;
    char m_runStorage[kMaxRunBytes + 1];
    BoundedText m_run;
    bool m_hasPending = false;
    bool m_blanksAfterNumber = false;  // the run that comes next follows a number
    char m_pendingStorage[kMaxRunBytes + 1];
    BoundedText m_pending;
    char m_savedStorage[kMaxRunBytes + 1];
    BoundedText m_saved;
};

// Keeps Hangul pairs, the two marks and blanks. A lead byte pairs only with
// a byte that can be the second of a character; a lone lead is dropped.
void finalFilter(char* text) {
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    unsigned char* o = p;
    while (*p != 0) {
        const unsigned char c = *p;
        if (c >= 0x81 && c <= 0xC8) {
            if (p[1] >= 0x41) {
                *o++ = c;
                *o++ = p[1];
                p += 2;
            } else {
                ++p;
            }
            continue;
        }
        if (c == kConversionMark || c == kSplitMark || c == ' ') *o++ = c;
        ++p;
    }
    *o = 0;
}

// Appends the bytes of the normalised text to the records' pron fields,
// bounded: a two-byte character goes whole or not at all, and the
// conversion marks stay paired across the records. While a conversion is
// open, one byte is kept for its closing mark; a conversion whose opening
// mark finds no room for both is left out, marks and all.
class PronWriter {
public:
    void reset(Eojeol* eojeol) {
        m_pron = eojeol->pron;
        m_pron[0] = 0;
        m_length = 0;
        m_trail = false;
    }
    void put(unsigned char c) {
        const size_t limit = sizeof(Eojeol::pron) - 1;
        if (c == kConversionMark) {
            m_open = !m_open;
            if (m_open) {
                m_skip = m_length + 2 > limit;
                if (m_skip) return;
            } else if (m_skip) {
                m_skip = false;
                return;
            }
        } else if (m_skip) {
            return;
        } else if (m_trail) {
            m_trail = false;
            if (m_dropTrail) return;
        } else {
            const size_t need = (c >= 0x81 && c <= 0xC8 ? 2 : 1) + (m_open ? 1 : 0);
            m_trail = c >= 0x81 && c <= 0xC8;
            m_dropTrail = m_length + need > limit;
            if (m_dropTrail) return;
        }
        m_pron[m_length++] = static_cast<char>(c);
        m_pron[m_length] = 0;
    }

private:
    char* m_pron = nullptr;
    size_t m_length = 0;
    bool m_trail = false;
    bool m_dropTrail = false;
    bool m_open = false;
    bool m_skip = false;
};

// A reading of several words (a dictionary's "에이포 종이") is spoken as
// several eojeols: a blank inside a conversion becomes a split mark, which
// copies the eojeol, instead of a boundary that no record is there for.
// Blanks at the conversion's ends and doubled ones go.
void splitAtReadingBlanks(char* text) {
    bool open = false;
    char* out = text;
    for (const char* in = text; *in != 0; ++in) {
        if (*in == kConversionMark) {
            open = !open;
            // A split mark just before the closing mark stood for a blank at
            // the reading's end.
            if (!open && out > text && out[-1] == kSplitMark) --out;
        } else if (open && *in == ' ') {
            if (out[-1] != kConversionMark && out[-1] != kSplitMark) *out++ = kSplitMark;
            continue;
        }
        *out++ = *in;
    }
    *out = 0;
}

}  // namespace

void preprocess_RemoveXML(char* text) {
    for (bool found = true; found;) {
        found = false;
        for (const Entity& entity : kEntities) {
            char* at = strstr(text, entity.text);
            if (at == nullptr) continue;
            *at = entity.becomes;
            const size_t length = strlen(entity.text);
            memmove(at + 1, at + length, strlen(at + length) + 1);
            found = true;
            break;
        }
    }
}

void preprocess_PreProcess(PreProcess* pp, const char* in, char* out) {
    out[0] = 0;
    Scanner scanner(pp, out);
    scanner.scan(in);
    finalFilter(out);
}

int DoPreProcess_kr(PreProcess* pp, LingAnal* state) {
    Sent* sent = &state->sent;
    char joinedStorage[kNormalisedBytes];
    BoundedText joined(joinedStorage, sizeof joinedStorage);
    const int count = GetSizeMyVector_kr(sent);
    for (int i = 0; i < count; ++i) {
        Eojeol* eojeol = static_cast<Eojeol*>(GetValueMyVector_kr(sent, i));
        if (eojeol == nullptr) return -1;
        joined.append(eojeol->word, strnlen(eojeol->word, sizeof eojeol->word));
        joined.push(' ');
    }
    if (joined.length() > 0) joined.truncate(joined.length() - 1);
    char normalised[kNormalisedBytes];
    preprocess_PreProcess(pp, joined.text(), normalised);
    splitAtReadingBlanks(normalised);

    // A split mark makes a copy of its eojeol behind it. Each record moves
    // once, to its place among the copies: the last first, so that none is
    // overwritten before it moved (a record's place is at least its own).
    int* copies = static_cast<int*>(calloc(static_cast<size_t>(count) + 1, sizeof(int)));
    if (copies == nullptr) abort();
    int splits = 0, group = 0;
    for (const char* p = normalised; *p != 0; ++p) {
        if (*p == ' ') ++group;
        if (*p == kSplitMark && group < count) {
            ++copies[group];
            ++splits;
        }
    }
    if (splits > 0) {
        ExpandEojeol_kr(sent, splits);
        int place = count + splits;
        for (int i = count - 1; i >= 0; --i) {
            place -= copies[i] + 1;
            const void* record = GetValueMyVector_kr(sent, i);
            for (int k = copies[i]; k >= 0; --k)
                if (place + k != i) SetValueMyVector_kr(sent, record, place + k);
        }
    }
    free(copies);
    // Each byte goes to the pron of its record: a blank or a split mark
    // moves on to the next, which must exist once a byte is written to it.
    PronWriter writer;
    Eojeol* current = nullptr;
    int index = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(normalised); *p != 0; ++p) {
        if (current == nullptr) {
            current = static_cast<Eojeol*>(GetValueMyVector_kr(sent, index));
            if (current == nullptr) return -1;
            writer.reset(current);
        }
        if (*p == ' ' || *p == kSplitMark) {
            ++index;
            current = nullptr;
        } else {
            writer.put(*p);
        }
    }
    RemoveUnpronounced(sent);
    return 0;
}
