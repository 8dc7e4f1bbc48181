#include "ConvertPreProcess.h"

#include <stdlib.h>
#include <string.h>

#include "LoanwordLexicon.h"
#include "NormalisationTables.h"
#include "Transliteration.h"

namespace {

const size_t kWorkBytes = 10240;
const char kFullWidthTilde[] = "\xa1\xad";

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool isLetter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
unsigned char upper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// ASCII case-insensitive whole-string equality.
bool sameWord(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

// Capitals and nothing else: an initialism such as USB, or one letter.
bool capitalsOnly(const char* word) {
    size_t n = 0;
    for (; word[n] != 0; ++n)
        if (word[n] < 'A' || word[n] > 'Z') return false;
    return n >= 1;
}

bool oneLetter(const char* word) {
    return isLetter(word[0]) && word[1] == 0;
}

// No vowel letter (y counts as one): www, http, nth; no word to say.
bool withoutVowel(const char* word) {
    for (const char* p = word; *p != 0; ++p)
        if (strchr("aeiouyAEIOUY", *p) != nullptr) return false;
    return true;
}

bool beginsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// The built-in list first, then the dictionary's; both end with an empty
// entry. A list of the dictionary is null before it is loaded.
const WordPair* findPair(const WordPair* builtIn, WordPair* const* dictionary, const char* key) {
    for (const WordPair* p = builtIn; p->key[0] != 0 || p->reading[0] != 0; ++p)
        if (sameWord(p->key, key)) return p;
    for (int i = 0; dictionary != nullptr && (dictionary[i]->key[0] != 0 || dictionary[i]->reading[0] != 0);
         ++i)
        if (sameWord(dictionary[i]->key, key)) return dictionary[i];
    return nullptr;
}

bool listedWord(const char* const* builtIn, char* const* dictionary, const char* word) {
    for (int i = 0; builtIn[i][0] != 0; ++i)
        if (sameWord(builtIn[i], word)) return true;
    for (int i = 0; dictionary != nullptr && dictionary[i][0] != 0; ++i)
        if (sameWord(dictionary[i], word)) return true;
    return false;
}

bool followedByListed(const char* const* builtIn, char* const* dictionary, const char* following) {
    for (int i = 0; builtIn[i][0] != 0; ++i)
        if (beginsWith(following, builtIn[i])) return true;
    for (int i = 0; dictionary != nullptr && dictionary[i][0] != 0; ++i)
        if (beginsWith(following, dictionary[i])) return true;
    return false;
}

bool phoneMatch(const PNumEntry& entry, const char* digits, size_t length) {
    return entry.prefix[0] != 0 && beginsWith(digits, entry.prefix) &&
           static_cast<size_t>(entry.length) == length;
}

bool isEnd(const PNumEntry& entry) {
    return entry.prefix[0] == 0 && entry.length == 0;
}

// The first entry that the digits match, or null.
const PNumEntry* findPhone(const PNumEntry* entries, const char* digits, size_t length) {
    for (const PNumEntry* p = entries; p != nullptr && !isEnd(*p); ++p)
        if (phoneMatch(*p, digits, length)) return p;
    return nullptr;
}

// A copy of text without its commas, cut to the work buffer.
void withoutCommas(const char* text, BoundedText& out) {
    for (const char* p = text; *p != 0; ++p)
        if (*p != ',') out.push(*p);
}

// The reading of a conversion: its body, kept short enough for the
// enclosing marks to fit the result.
class Reading {
public:
    Reading() : m_body(m_storage, sizeof m_storage) {}
    BoundedText& body() { return m_body; }
    void store(char* result) {
        BoundedText out(result, kResultBytes);
        out.push(kConversionMark);
        out.append(m_body.text(), m_body.length());
        out.push(kConversionMark);
    }

private:
    char m_storage[kResultBytes - 2];
    BoundedText m_body;
};

// Digits one by one past 16, else Sino-Korean.
void sinoOrDigits(const char* number, BoundedText& out) {
    char work[kWorkBytes];
    BoundedText n(work, sizeof work);
    withoutCommas(number, n);
    if (n.length() > 16)
        pnumber_PreProcess(n.text(), out);
    else
        cnumber_PreProcess(number, out);
}

void readPhoneGroups(const char* const* groups, int count, BoundedText& out) {
    bool first = true;
    for (int g = 0; g < count; ++g) {
        if (groups[g][0] == 0) continue;
        if (!first) out.push(kSplitMark);
        pnumber_PreProcess(groups[g], out);
        first = false;
    }
}

// The telephone reading of N, with the entry that made it one.
void readPhone(const char* n, const PNumEntry* entry, BoundedText& out) {
    const size_t length = strlen(n);
    char first[kWorkBytes], middle[kWorkBytes], last[kWorkBytes];
    if (length < 8 || entry == nullptr) {
        pnumber_PreProcess(n, out);
        return;
    }
    const size_t prefix = length == 8 ? 4 : strlen(entry->prefix);
    CopyToField(first, sizeof first, n, prefix);
    CopyToField(middle, sizeof middle, n + prefix, length - 4 - prefix);
    CopyToField(last, sizeof last, n + length - 4, 4);
    const char* groups[3] = {first, middle, last};
    readPhoneGroups(groups, 3, out);
}

// The automaton that classifies a mixed run: per state its transitions in
// order (a class of characters, the next state).
struct Transition {
    const char* chars;
    int next;
};

const char kDigits[] = "0123456789";
const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char kJoiners[] = "-~\xa1\xad";
const Transition kStates[10][6] = {
    {{"-", 1}, {kDigits, 3}},
    {{kDigits, 2}},
    {{"0123456789,.", 2}},
    {{"0123456789,.", 3}, {kLetters, 8}, {kJoiners, 4}, {":", 5}, {"/", 6}},
    {{kDigits, 4}, {kJoiners, 7}},
    {{kDigits, 5}},
    {{kDigits, 6}, {"/", 9}},
    {{"0123456789-", 7}},
    {{kLetters, 8}},
    {{"0123456789/", 9}},
};

bool inClass(const char* chars, const char* c, size_t length) {
    if (length == 1) return strchr(chars, *c) != nullptr && *c != 0;
    const char pair[3] = {c[0], c[1], 0};
    return strstr(chars, pair) != nullptr;
}

// The state at the end of the run, or -1 when the automaton rejects it.
int classify(const char* run) {
    int state = 0;
    for (const char* p = run; *p != 0;) {
        const size_t length = static_cast<unsigned char>(*p) >= 0x80 ? 2 : 1;
        if (length == 2 && p[1] == 0) return -1;  // a lead byte without its second byte
        int next = -1;
        for (const Transition& t : kStates[state]) {
            if (t.chars == nullptr) break;
            if (inClass(t.chars, p, length)) {
                next = t.next;
                break;
            }
        }
        if (next < 0) return -1;
        state = next;
        p += length;
    }
    return state;
}

// Splits run at position at (skipping skip bytes) into two work texts.
void splitAt(const char* run, size_t at, size_t skip, char* a, char* b) {
    CopyToField(a, kWorkBytes, run, at);
    CopyToField(b, kWorkBytes, run + at + skip);
}

// A decimal value of at most two digits; -1 for anything else.
int smallValue(const char* text) {
    const size_t length = strlen(text);
    if (length == 0 || length > 2) return -1;
    int value = 0;
    for (const char* p = text; *p != 0; ++p) {
        if (!isDigit(*p)) return -1;
        value = 10 * value + (*p - '0');
    }
    return value;
}

// The value of a number with commas and a decimal part.
double valueOf(const char* number) {
    char digits[kWorkBytes];
    BoundedText n(digits, sizeof digits);
    withoutCommas(number, n);
    return strtod(n.text(), nullptr);
}

void readJoined(PreProcess* pp, const char* run, BoundedText& out) {
    const char* joiner = strchr(run, '-');
    size_t skip = 1;
    if (joiner == nullptr) joiner = strchr(run, '~');
    if (joiner == nullptr) {
        joiner = strstr(run, kFullWidthTilde);
        skip = 2;
    }
    char a[kWorkBytes], b[kWorkBytes];
    splitAt(run, static_cast<size_t>(joiner - run), skip, a, b);
    const size_t total = strlen(a) + strlen(b);
    bool phone = false;
    for (const PNumEntry* p = pNUM; !isEnd(*p) && !phone; ++p)
        phone = p->prefix[0] != 0 && beginsWith(a, p->prefix) && static_cast<size_t>(p->length) == total;
    for (const PNumEntry* p = pp->dictPNUM; p != nullptr && !isEnd(*p) && !phone; ++p)
        phone = p->prefix[0] != 0 && beginsWith(a, p->prefix) && static_cast<size_t>(p->length) == total;
    if (phone) {
        const char* groups[2] = {a, b};
        readPhoneGroups(groups, 2, out);
        return;
    }
    // A range runs upwards (3-5 삼에서오); a second number below the first
    // is no range but a number of its own (FIPS 151-2).
    sinoOrDigits(a, out);
    if (valueOf(b) < valueOf(a))
        out.push(kSplitMark);
    else
        out.append(kRangeJoin);
    sinoOrDigits(b, out);
}

void readColon(const char* run, BoundedText& out) {
    char h[kWorkBytes], m[kWorkBytes];
    splitAt(run, static_cast<size_t>(strchr(run, ':') - run), 1, h, m);
    const int hour = smallValue(h);
    const int minute = smallValue(m);
    if (hour >= 0 && hour <= 24 && strlen(m) == 2 && minute >= 0 && minute <= 59) {
        if (hour >= 1 && hour <= 12)
            knumber_PreProcess(h, out);
        else
            cnumber_PreProcess(h, out);
        out.append(kHour);
        if (strcmp(m, "00") != 0) {
            cnumber_PreProcess(m, out);
            out.append(kMinute);
        }
        return;
    }
    sinoOrDigits(h, out);
    out.append(kScoreJoin);
    sinoOrDigits(m, out);
}

void readFraction(const char* run, BoundedText& out) {
    char before[kWorkBytes], after[kWorkBytes];
    splitAt(run, static_cast<size_t>(strchr(run, '/') - run), 1, before, after);
    sinoOrDigits(after, out);
    out.append(kFractionJoin);
    sinoOrDigits(before, out);
}

// A month by its Sino-Korean number, 6 and 10 as they are said before 월.
void readMonth(const char* number, BoundedText& out) {
    char storage[kResultBytes];
    BoundedText month(storage, sizeof storage);
    cnumber_PreProcess(number, month);
    if (strcmp(month.text(), Cnumber_kr[6]) == 0)
        out.append(kSixMonth);
    else if (strcmp(month.text(), decimal1[1]) == 0)
        out.append(kTenMonth);
    else
        out.append(month.text());
    out.append(kMonth);
}

// Calls each(group) for the numbers between the separators of run, in
// order.
template <typename Each>
void forEachGroup(const char* run, char separator, Each each) {
    for (const char* p = run;;) {
        const char* at = strchr(p, separator);
        char group[kResultBytes];
        CopyToField(group, sizeof group, p, at != nullptr ? static_cast<size_t>(at - p) : strlen(p));
        each(group);
        if (at == nullptr) return;
        p = at + 1;
    }
}

// A date's reading (2024/12/28, 2024.12.28, 2024-12-28: 이천이십사년 십이월
// 이십팔일, a split mark between the three); false, writing nothing, when
// the run is no date (IsDate).
bool readDate(const char* run, char separator, size_t minYearDigits, BoundedText& out) {
    if (!IsDate(run, strlen(run), separator, minYearDigits)) return false;
    char date[3][kResultBytes];
    int count = 0;
    forEachGroup(run, separator, [&](const char* group) { CopyToField(date[count++], kResultBytes, group); });
    cnumber_PreProcess(date[0], out);
    out.append(kYear);
    out.push(kSplitMark);
    readMonth(date[1], out);
    out.push(kSplitMark);
    cnumber_PreProcess(date[2], out);
    out.append(kDay);
    return true;
}

// Numbers joined by two or more slashes: a date year/month/day when it is
// one, else each number by itself; a split mark between the groups either
// way.
void readSlashes(const char* run, BoundedText& out) {
    if (readDate(run, '/', 1, out)) return;
    bool first = true;
    forEachGroup(run, '/', [&](const char* group) {
        if (!first) out.push(kSplitMark);
        sinoOrDigits(group, out);
        first = false;
    });
}

void readGroups(const char* run, BoundedText& out) {
    for (const char* p = run; *p != 0;) {
        const unsigned char c = *p;
        if (c >= 0x80) {
            out.push(kSplitMark);
            p += p[1] != 0 ? 2 : 1;
            continue;
        }
        if (isDigit(c))
            out.append(Pnumber[c - '0']);
        else if (c == '-' || c == '~')
            out.push(kSplitMark);
        ++p;
    }
}

bool joinerAt(const char* run, size_t k) {
    return run[k] == '-' || run[k] == '&' || run[k] == '@' || run[k] == ':';
}

// A run of words joined by hyphens, ampersands, colons or the @ of an
// e-mail address, with hyphens before or after it or a colon or semicolon
// after it (doc-debian, Q&A, 32-bit, libc6, XYZ-3.7, -request, debian-,
// ways:, debian-user@lists, org:ddp-team): each word of letters as the word
// conversion reads it (letters before digits spelled unless they are an
// English word the lists or the lexicon hold) and the digits after it one
// by one, as a mixed run's fallback reads them; a number by itself
// Sino-Korean; a hyphen or a colon a split mark, & 앤, @ 앳 as a word of its
// own. False for a run of another shape, or without a letter.
bool readJoinedWords(PreProcess* pp, const char* run, char* result) {
    size_t at = 0;
    while (run[at] == '-') ++at;
    size_t end = strlen(run);
    if (end > 0 && (run[end - 1] == ':' || run[end - 1] == ';')) --end;
    while (end > at && run[end - 1] == '-') --end;
    if (at >= end || end - at >= kResultBytes) return false;
    // Parts of letters and then digits, or of digits, one joiner between.
    bool letters = false;
    for (size_t k = at;;) {
        size_t n = 0, digits = 0;
        while (k + n < end && isLetter(run[k + n])) ++n;
        while (k + n + digits < end && isDigit(run[k + n + digits])) ++digits;
        if (n + digits == 0) return false;
        // A number by itself may have a decimal part (3.7, 1.2.3).
        while (n == 0 && k + digits + 1 < end && run[k + digits] == '.' && isDigit(run[k + digits + 1]))
            for (++digits; k + digits < end && isDigit(run[k + digits]);) ++digits;
        letters = letters || n > 0;
        k += n + digits;
        if (k == end) break;
        if (!joinerAt(run, k) || k + 1 >= end) return false;
        ++k;
    }
    if (!letters) return false;
    Reading reading;
    BoundedText& out = reading.body();
    for (size_t k = at; k < end;) {
        if (joinerAt(run, k)) {
            if (run[k] == '-' || run[k] == ':') {
                out.push(kSplitMark);
            } else if (run[k] == '&') {
                out.append(kAnd);
            } else {
                out.push(kSplitMark);
                out.append(kAt);
                out.push(kSplitMark);
            }
            ++k;
            continue;
        }
        size_t n = 0;
        while (k + n < end && isLetter(run[k + n])) ++n;
        size_t digits = 0;
        while (k + n + digits < end && (isDigit(run[k + n + digits]) || (n == 0 && run[k + digits] == '.')))
            ++digits;
        char part[kResultBytes];
        if (n > 0) {
            char spoken[kResultBytes];
            CopyToField(part, sizeof part, run + k, n);
            // Letters before digits (abc123, libc6) are spelled, unless they
            // are an English word that the lists or the lexicon read.
            if (digits > 0 && findPair(english_words_kr, nullptr, part) == nullptr &&
                LoanwordReading(part) == nullptr) {
                alphabet_PreProcess(part, out);
            } else {
                Convert_words_PreProcess(pp, part, spoken, false);
                // The word's reading without its marks.
                const size_t length = strlen(spoken);
                if (length >= 2) out.append(spoken + 1, length - 2);
            }
            CopyToField(part, sizeof part, run + k + n, digits);
            pnumber_PreProcess(part, out);
        } else {
            CopyToField(part, sizeof part, run + k, digits);
            sinoOrDigits(part, out);
        }
        k += n + digits;
    }
    reading.store(result);
    return true;
}

}  // namespace

bool IsDate(const char* text, size_t length, char separator, size_t minYearDigits) {
    size_t digits[3] = {};
    int values[3] = {};
    int group = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == separator && group < 2) {
            ++group;
        } else if (isDigit(text[i]) && digits[group] < 5) {
            ++digits[group];
            values[group] = 10 * values[group] + (text[i] - '0');
        } else {
            return false;
        }
    }
    return group == 2 && digits[0] >= minYearDigits && digits[0] <= 4 && digits[1] >= 1 && digits[1] <= 2 &&
           values[1] >= 1 && values[1] <= 12 && digits[2] >= 1 && digits[2] <= 2 && values[2] >= 1 &&
           values[2] <= 31;
}

namespace {

// The digits of text from `at` on (at most `most` of them, and no more
// after them); 0 when they are fewer than `least` or more than `most`.
size_t digitsAt(const char* text, size_t length, size_t at, size_t least, size_t most) {
    size_t n = 0;
    while (at + n < length && isDigit(text[at + n])) ++n;
    return n >= least && n <= most ? n : 0;
}

// Whether "YYYY. M. D" begins at text[start]; stops receives where its two
// full stops are.
bool spacedDateAt(const char* text, size_t length, size_t start, size_t stops[2]) {
    if (start > 0 && isDigit(text[start - 1])) return false;
    size_t at = start;
    char date[16];
    size_t written = 0;
    const size_t year = digitsAt(text, length, at, 4, 4);
    if (year == 0) return false;
    for (int part = 0; part < 2; ++part) {
        const size_t n = part == 0 ? year : digitsAt(text, length, at, 1, 2);
        if (n == 0 || at + n + 2 >= length || text[at + n] != '.' || text[at + n + 1] != ' ') return false;
        memcpy(date + written, text + at, n);
        written += n;
        date[written++] = '.';
        stops[part] = at + n;
        at += n + 2;
    }
    const size_t day = digitsAt(text, length, at, 1, 2);
    if (day == 0) return false;
    memcpy(date + written, text + at, day);
    written += day;
    return IsDate(date, written, '.', 4);
}

}  // namespace

bool IsSpacedDateStop(const char* text, size_t length, size_t at) {
    // The stop ends the year (four digits before it) or the month (one or
    // two digits, ". " and the year before it).
    const size_t starts[3] = {at - 4, at - 7, at - 8};
    for (const size_t start : starts) {
        size_t stops[2];
        if (start <= at && spacedDateAt(text, length, start, stops) && (stops[0] == at || stops[1] == at))
            return true;
    }
    return false;
}

void alphabet_PreProcess(const char* word, BoundedText& out) {
    for (const char* p = word; *p != 0; ++p)
        if (isLetter(*p)) out.append(Alphabet[upper(*p) - 'A']);
}

void pnumber_PreProcess(const char* digits, BoundedText& out) {
    for (const char* p = digits; *p != 0; ++p) {
        if (isDigit(*p))
            out.append(Pnumber[*p - '0']);
        else if (*p == '.')
            out.append(kPoint);
    }
}

void knumber_PreProcess(const char* number, BoundedText& out) {
    char work[kWorkBytes];
    BoundedText n(work, sizeof work);
    for (const char* p = number; *p != 0; ++p)
        if (isDigit(*p)) n.push(*p);
    const char* digits = n.text();
    while (digits[0] == '0' && digits[1] != 0) ++digits;
    const size_t length = strlen(digits);
    if (length == 0) return;
    const int units = digits[length - 1] - '0';
    if (length >= 2 && digits[length - 2] != '0') out.append(Knumber10[digits[length - 2] - '0']);
    if (length == 1 || units != 0) out.append(Knumber1[units]);
}

void cnumber_PreProcess(const char* number, BoundedText& out) {
    const char* period = strchr(number, '.');
    const size_t integerBytes = period != nullptr ? static_cast<size_t>(period - number) : strlen(number);
    char work[kWorkBytes];
    BoundedText integer(work, sizeof work);
    for (size_t i = 0; i < integerBytes; ++i)
        if (isDigit(number[i])) integer.push(number[i]);
    const char* digits = integer.text();
    while (digits[0] == '0' && digits[1] != 0) ++digits;
    const int count = static_cast<int>(strlen(digits));
    if (count > 16) {
        // The unit tables end at 천조: a longer number is read digit by digit.
        pnumber_PreProcess(number, out);
        return;
    }
    char readingStorage[kWorkBytes];
    BoundedText reading(readingStorage, sizeof readingStorage);
    // Left to right; within a group of four the lowest non-zero digit
    // carries the group's name.
    for (int p = count - 1; p >= 1; --p) {
        const int d = digits[count - 1 - p] - '0';
        if (d == 0) continue;
        const int groupLow = p - p % 4;
        int lowest = p;
        for (int q = groupLow; q < p; ++q)
            if (q >= 1 && digits[count - 1 - q] != '0') {
                lowest = q;
                break;
            }
        const char* unit = lowest == p ? decimal1[p] : decimal2[p];
        if (d == 1) {
            if (p % 4 == 0 && p != count - 1) reading.append(kOne);
        } else {
            reading.append(Cnumber_kr[d]);
        }
        reading.append(unit);
    }
    if (count > 0) {
        const int units = digits[count - 1] - '0';
        if (units != 0)
            reading.append(Cnumber_kr[units]);
        else if (count == 1)
            reading.append(kZero);
    }
    if (period != nullptr && period[1] != 0) {
        reading.append(kPoint);
        for (const char* p = period + 1; *p != 0; ++p)
            if (isDigit(*p)) reading.append(Cnumber_kr[*p - '0']);
    }
    if (beginsWith(reading.text(), kTrillion) || beginsWith(reading.text(), kHundredMillion))
        out.append(kOne);
    out.append(reading.text(), reading.length());
}

// 시간, the counter of hours that begins as the clock's 시 does.
const char kHours[] = "\xbd\xc3\xb0\xa3";

// Whether a number before 시 is a clock hour of the afternoon or night: 13
// to 24 (and more) are read Sino-Korean there (13시 십삼시), as after a colon.
bool laterHour(const char* number, const char* following) {
    return beginsWith(following, kHour) && !beginsWith(following, kHours) && smallValue(number) > 12;
}

void Convert_numbers_PreProcess(PreProcess* pp, char* number, char* following, char* result) {
    Reading reading;
    BoundedText& out = reading.body();
    char work[kWorkBytes];
    BoundedText n(work, sizeof work);
    withoutCommas(number, n);
    const size_t length = n.length();
    const PNumEntry* builtIn = findPhone(pNUM, n.text(), length);
    const PNumEntry* fromDictionary = findPhone(pp->dictPNUM, n.text(), length);
    const PNumEntry* phone = fromDictionary != nullptr ? fromDictionary : builtIn;
    const bool counted = followedByListed(nMD, pp->dictNMD, following);
    // A date written with full stops has a year of four digits (2024.12.28);
    // 1.2.3 is a section's number.
    if (readDate(number, '.', 4, out)) {
        reading.store(result);
        return;
    }
    if (phone != nullptr && !counted) {
        readPhone(n.text(), phone, out);
    } else if (length > 16) {
        pnumber_PreProcess(n.text(), out);
    } else if (counted && strlen(number) <= 2 && !followedByListed(pMD_kr, pp->dictPMD, following) &&
               !laterHour(number, following)) {
        knumber_PreProcess(number, out);
    } else {
        cnumber_PreProcess(number, out);
        if (beginsWith(following, kMonth)) {
            if (strcmp(out.text(), Cnumber_kr[6]) == 0) {
                out.clear();
                out.append(kSixMonth);
            } else if (strcmp(out.text(), decimal1[1]) == 0) {
                out.clear();
                out.append(kTenMonth);
            }
        }
    }
    reading.store(result);
}

void Convert_words_PreProcess(PreProcess* pp, char* word, char* result, bool afterNumber) {
    Reading reading;
    BoundedText& out = reading.body();
    // A letter alone names a unit only after a number (5m 오미터, M 사이즈 엠).
    const WordPair* pair =
        afterNumber || word[1] != 0 ? findPair(abbreviation, pp->dictAbbreviation, word) : nullptr;
    if (pair == nullptr) pair = findPair(acronym, pp->dictAcronym, word);
    const WordPair* english = findPair(english_words_kr, nullptr, word);
    if (pair != nullptr) {
        out.append(pair->reading);
    } else if (oneLetter(word) || (listedWord(initialism, pp->dictInitialism, word) &&
                                   (capitalsOnly(word) || strlen(word) < 3 ||
                                    (english == nullptr && LoanwordReading(word) == nullptr)))) {
        // A letter by itself is its name (S 사이즈, X축), not the word a. An
        // initialism of three letters or more in small letters is the
        // English word it spells, where there is one (HOT, but hot 핫); two
        // (us, eu) name countries in addresses as often as they are words.
        alphabet_PreProcess(word, out);
    } else if ((pair = english) != nullptr) {
        out.append(pair->reading);
    } else if (capitalsOnly(word) || withoutVowel(word)) {
        // A run of capitals that no list reads is an initialism, and letters
        // without a vowel are no word either (www, http): both are spelled by
        // the letters' names, not transliterated.
        alphabet_PreProcess(word, out);
    } else if (const char* loanword = LoanwordReading(word)) {
        // An English word the pronunciation lexicon holds: the Hangul of
        // its sounds.
        out.append(loanword);
    } else {
        char buffer[kWorkBytes];
        buffer[0] = 0;
        const int status =
            pp->transliterator != nullptr ? TransliterationProcess(pp->transliterator, word, buffer) : 2;
        BoundedText transliterated = BoundedText::adopt(buffer, sizeof buffer);
        if (status != 0) alphabet_PreProcess(word, transliterated);
        out.append(transliterated.text(), transliterated.length());
    }
    reading.store(result);
}

void Default_symbols_PreProcess(char* run, BoundedText& out) {
    char* o = run;
    for (const char* p = run; *p != 0; ++p)
        if (isDigit(*p) || isLetter(*p) || *p == '.') *o++ = *p;
    *o = 0;
    for (const char* p = run; *p != 0; ++p) {
        if (isDigit(*p))
            out.append(Pnumber[*p - '0']);
        else if (isLetter(*p))
            out.append(Alphabet[upper(*p) - 'A']);
    }
}

void Convert_symbols_PreProcess(PreProcess* pp, char* run, char* result) {
    const WordPair* pair = findPair(symbols, pp->dictSymbols, run);
    Reading reading;
    BoundedText& out = reading.body();
    if (pair != nullptr) {
        out.append(pair->reading);
        reading.store(result);
        return;
    }
    if (readJoinedWords(pp, run, result)) return;
    // A colon or semicolon after a run ends the phrase, not the run
    // (2014-02-11:).
    const size_t length = strlen(run);
    if (length > 1 && (run[length - 1] == ':' || run[length - 1] == ';')) run[length - 1] = 0;
    switch (run[0] != 0 ? classify(run) : -1) {
        case 2:
            out.append(kMinus);
            sinoOrDigits(run + 1, out);
            break;
        case 4:
            readJoined(pp, run, out);
            break;
        case 5:
            readColon(run, out);
            break;
        case 6:
            readFraction(run, out);
            break;
        case 7:
            // A date written with hyphens has a year of four digits
            // (2024-12-28); 02-123-4567 is a telephone number.
            if (!readDate(run, '-', 4, out)) readGroups(run, out);
            break;
        case 9:
            readSlashes(run, out);
            break;
        case 8: {
            size_t letters = 0;
            while (!isLetter(run[letters])) ++letters;
            char digits[kResultBytes], word[kResultBytes];
            CopyToField(digits, sizeof digits, run, letters);
            CopyToField(word, sizeof word, run + letters);
            char number[kResultBytes], spoken[kResultBytes];
            Convert_numbers_PreProcess(pp, digits, word, number);
            Convert_words_PreProcess(pp, word, spoken, true);
            // Two enclosed readings; the letters' only if both fit.
            BoundedText both(result, kResultBytes);
            both.append(number);
            if (strlen(number) + strlen(spoken) < kResultBytes) both.append(spoken);
            return;
        }
        default:
            Default_symbols_PreProcess(run, out);
            break;
    }
    reading.store(result);
}
