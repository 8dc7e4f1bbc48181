#include "Transliteration.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "BoundedText.h"
#include "ModelFile.h"
#include "MyCode.h"

namespace {

const int kTextBytes = 256;
const size_t kOutBytes = 10240;
const int kMaxLetters = 255;
// String tables far beyond any model.
const int32_t kMaxStrings = 65536;
// Letter codes of a word are kept below this, so that its Hangul (two bytes
// per syllable of at most three codes) fits the output buffer.
const size_t kMaxCodes = 4000;

enum Feature { PrevAll, Prev3, Prev2, Prev1, Curr0, Next1, Next2, Next3, NextAll, FeatureCount };
const char* const kFeatureNames[FeatureCount] = {"Prev*", "Prev3", "Prev2", "Prev1", "Curr0",
                                                 "Next1", "Next2", "Next3", "Next*"};

char* textAt(MyVector* vector, int index) {
    return static_cast<char*>(GetValueMyVector_kr(vector, index));
}

int32_t intAt(MyVector* vector, int index) {
    return *static_cast<int32_t*>(GetValueMyVector_kr(vector, index));
}

int32_t le32(const unsigned char* p) {
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

bool isLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// An output is "NULL", "FAIL" or letter codes.
bool validOutput(const char* text) {
    if (strcmp(text, "NULL") == 0 || strcmp(text, "FAIL") == 0) return true;
    for (const char* p = text; *p != 0; ++p)
        if (!IsMycodeConsonant(*p) && !IsMycodeVowel(*p)) return false;
    return true;
}

}  // namespace

Transliteration::Transliteration() : rules(nullptr) {
    InitMyVector_kr(&featureNames, kTextBytes);
    InitMyVector_kr(&featureValues, kTextBytes);
    InitMyVector_kr(&outputs, kTextBytes);
    InitMyVector_kr(&nodeStarts, 4);
}

Transliteration::~Transliteration() {
    release();
}

void Transliteration::release() {
    ClearMyVector_kr(&featureNames);
    ClearMyVector_kr(&featureValues);
    ClearMyVector_kr(&outputs);
    ClearMyVector_kr(&nodeStarts);
    InitMyVector_kr(&featureNames, kTextBytes);
    InitMyVector_kr(&featureValues, kTextBytes);
    InitMyVector_kr(&outputs, kTextBytes);
    InitMyVector_kr(&nodeStarts, 4);
    free(rules);
    rules = nullptr;
    free(nameKinds);
    free(valueKeys);
    free(valueOrder);
    free(ruleIndex);
    free(elseBefore);
    free(nodeDefault);
    free(nodeElse);
    nameKinds = valueKeys = valueOrder = ruleIndex = elseBefore = nodeDefault = nodeElse = nullptr;
}

namespace {

// The value tables sorted by text, for the search's keys.
const MyVector* sortedValues = nullptr;
int byText(const void* a, const void* b) {
    return strcmp(textAt(const_cast<MyVector*>(sortedValues), *static_cast<const int32_t*>(a)),
                  textAt(const_cast<MyVector*>(sortedValues), *static_cast<const int32_t*>(b)));
}

}  // namespace

int32_t Transliteration::valueKey(const char* text) const {
    int32_t low = 0, high = GetSizeMyVector_kr(const_cast<MyVector*>(&featureValues));
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        const int order = strcmp(textAt(const_cast<MyVector*>(&featureValues), valueOrder[middle]), text);
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == GetSizeMyVector_kr(const_cast<MyVector*>(&featureValues))) return -1;
    const int32_t at = valueOrder[low];
    return strcmp(textAt(const_cast<MyVector*>(&featureValues), at), text) == 0 ? valueKeys[at] : -1;
}

// Fills the tables from the file's bytes, checking every count, string and
// index against what the search will read.
bool Transliteration::load(const unsigned char* data, size_t size, const char** fault) {
    *fault = "shorter than its header";
    if (size < 16) return false;
    int32_t counts[4];
    for (int k = 0; k < 4; ++k) counts[k] = le32(data + 4 * k) < 0 ? 0 : le32(data + 4 * k);
    const int32_t nodes = counts[3];
    size_t at = 16;
    MyVector* tables[3] = {&featureNames, &featureValues, &outputs};
    *fault = "a string table beyond the file or its limits";
    for (int k = 0; k < 3; ++k) {
        if (counts[k] > kMaxStrings) return false;
        for (int32_t i = 0; i < counts[k]; ++i) {
            const void* end = at < size ? memchr(data + at, 0, size - at) : nullptr;
            if (end == nullptr) return false;
            const size_t length = static_cast<const unsigned char*>(end) - (data + at);
            if (length >= kTextBytes) return false;
            char element[kTextBytes] = {};
            memcpy(element, data + at, length);
            PushBackMyVector_kr(tables[k], element);
            at += length + 1;
        }
    }
    *fault = "an output that is no letter code";
    for (int i = 0; i < counts[2]; ++i)
        if (!validOutput(textAt(&outputs, i))) return false;
    *fault = "no nodes, or a node table beyond the file";
    if (nodes < 1 || static_cast<size_t>(nodes) + 1 > (size - at) / 4) return false;
    for (int32_t k = 0; k <= nodes; ++k) {
        const int32_t start = le32(data + at + 4 * static_cast<size_t>(k));
        PushBackMyVector_kr(&nodeStarts, &start);
    }
    at += 4 * (static_cast<size_t>(nodes) + 1);
    const int32_t length = intAt(&nodeStarts, nodes);
    *fault = "a rule array beyond the file";
    if (length < 0 || static_cast<size_t>(length) > (size - at) / 4) return false;
    *fault = "node starts that fall, leave the rules or split a rule";
    for (int32_t k = 0; k < nodes; ++k) {
        const int32_t from = intAt(&nodeStarts, k), to = intAt(&nodeStarts, k + 1);
        if (from < 0 || to < from || to > length || (to - from) % 3 != 0) return false;
    }
    rules = static_cast<int32_t*>(malloc(static_cast<size_t>(length) * 4 + 4));
    if (rules == nullptr) {
        *fault = "no memory for its rules";
        return false;
    }
    for (int32_t r = 0; r < length; ++r) rules[r] = le32(data + at + 4 * static_cast<size_t>(r));
    *fault = "a rule whose name, value or target lies outside its table";
    for (int32_t k = 0; k < nodes; ++k) {
        for (int32_t r = intAt(&nodeStarts, k); r < intAt(&nodeStarts, k + 1); r += 3) {
            const int32_t name = rules[r], value = rules[r + 1], target = rules[r + 2];
            if (name < 0 || name >= counts[0] || value < 0 || value >= counts[1]) return false;
            if (target >= counts[2] || target <= -nodes) return false;
        }
    }
    *fault = "no memory for its rules";
    nameKinds = static_cast<int32_t*>(malloc(static_cast<size_t>(counts[0]) * 4 + 4));
    valueKeys = static_cast<int32_t*>(malloc(static_cast<size_t>(counts[1]) * 4 + 4));
    valueOrder = static_cast<int32_t*>(malloc(static_cast<size_t>(counts[1]) * 4 + 4));
    if (nameKinds == nullptr || valueKeys == nullptr || valueOrder == nullptr) return false;
    for (int32_t i = 0; i < counts[0]; ++i) {
        const char* name = textAt(&featureNames, i);
        nameKinds[i] = strcmp(name, "else") == 0 ? -1 : -2;
        for (int f = 0; f < FeatureCount; ++f)
            if (strcmp(name, kFeatureNames[f]) == 0) nameKinds[i] = f;
    }
    for (int32_t i = 0; i < counts[1]; ++i) valueOrder[i] = i;
    sortedValues = &featureValues;
    // Equal texts keep their index order, so the first of them leads.
    qsort(valueOrder, static_cast<size_t>(counts[1]), sizeof(int32_t), [](const void* a, const void* b) {
        const int order = byText(a, b);
        return order != 0 ? order : *static_cast<const int32_t*>(a) - *static_cast<const int32_t*>(b);
    });
    sortedValues = nullptr;
    for (int32_t k = 0; k < counts[1]; ++k) {
        const int32_t i = valueOrder[k];
        const bool sameAsBefore =
            k > 0 && strcmp(textAt(&featureValues, valueOrder[k - 1]), textAt(&featureValues, i)) == 0;
        valueKeys[i] = sameAsBefore ? valueKeys[valueOrder[k - 1]] : i;
    }
    return buildIndex();
}

namespace {

// Index entries: (feature, value key, triple number); rules that no value
// matches (else and unknown names) sort last with the feature kNoFeature.
const int32_t kNoFeature = 1 << 30;
int byEntry(const void* a, const void* b) {
    const int32_t* x = static_cast<const int32_t*>(a);
    const int32_t* y = static_cast<const int32_t*>(b);
    for (int k = 0; k < 3; ++k)
        if (x[k] != y[k]) return x[k] < y[k] ? -1 : 1;
    return 0;
}

}  // namespace

bool Transliteration::buildIndex() {
    const int nodes = GetSizeMyVector_kr(&nodeStarts) - 1;
    const int32_t triples = intAt(&nodeStarts, nodes) / 3;
    ruleIndex = static_cast<int32_t*>(malloc(static_cast<size_t>(triples) * 12 + 12));
    elseBefore = static_cast<int32_t*>(malloc(static_cast<size_t>(triples) * 4 + 4));
    nodeDefault = static_cast<int32_t*>(malloc(static_cast<size_t>(nodes) * 4 + 4));
    nodeElse = static_cast<int32_t*>(malloc(static_cast<size_t>(nodes) * 4 + 4));
    if (ruleIndex == nullptr || elseBefore == nullptr || nodeDefault == nullptr || nodeElse == nullptr)
        return false;
    for (int node = 0; node < nodes; ++node) {
        const int32_t from = intAt(&nodeStarts, node) / 3, to = intAt(&nodeStarts, node + 1) / 3;
        int32_t defaultOutput = -1, elseNode = -1;
        for (int32_t t = from; t < to; ++t) {
            const int32_t kind = nameKinds[rules[3 * t]], target = rules[3 * t + 2];
            elseBefore[t] = elseNode;
            if (kind == -1) {
                if (target >= 0)
                    defaultOutput = target;
                else
                    elseNode = -target;
            }
            int32_t* entry = ruleIndex + 3 * t;
            entry[0] = kind >= 0 ? kind : kNoFeature;
            entry[1] = kind >= 0 ? valueKeys[rules[3 * t + 1]] : 0;
            entry[2] = t;
        }
        nodeDefault[node] = defaultOutput;
        nodeElse[node] = elseNode;
        qsort(ruleIndex + 3 * from, static_cast<size_t>(to - from), 12, byEntry);
    }
    return true;
}

// The triple number of the first rule of the node that the syllable's keys
// make apply, or -1.
int Transliteration::firstApplying(int node, const int32_t* keys) const {
    const int32_t from = intAt(const_cast<MyVector*>(&nodeStarts), node) / 3;
    const int32_t to = intAt(const_cast<MyVector*>(&nodeStarts), node + 1) / 3;
    int32_t first = -1;
    for (int f = 0; f < FeatureCount; ++f) {
        if (keys[f] < 0) continue;
        int32_t low = from, high = to;
        while (low < high) {
            const int32_t middle = low + (high - low) / 2;
            const int32_t* e = ruleIndex + 3 * middle;
            if (e[0] < f || (e[0] == f && e[1] < keys[f]))
                low = middle + 1;
            else
                high = middle;
        }
        const int32_t* e = ruleIndex + 3 * low;
        if (low < to && e[0] == f && e[1] == keys[f] && (first < 0 || e[2] < first)) first = e[2];
    }
    return first;
}

int Transliteration::initialize(char* path) {
    release();
    const char* fault = nullptr;
    FILE* file = OpenModelFile(path, "rb", &fault);
    // Without a model words are spelled; a model named and not there is
    // reported.
    if (file == nullptr && fault == kModelFileMissing) {
        if (path[0] != 0) fprintf(stderr, "Error: transliteration model(%s) %s.\n", path, fault);
        return 1;
    }
    size_t size = 0;
    unsigned char* data = file != nullptr ? ReadModelFile(file, &size, &fault) : nullptr;
    if (file != nullptr) fclose(file);
    const bool loaded = data != nullptr && load(data, size, &fault);
    free(data);
    if (loaded) return 0;
    fprintf(stderr, "Error: transliteration model(%s) refused: %s.\n", path, fault);
    release();
    return 1;
}

int Transliteration::type(char c) {
    switch (c) {
        case 'a':
        case 'e':
        case 'i':
        case 'o':
        case 'u':
        case 'y':
            return 5;
        case 'w':
            return 4;
        case 'r':
        case 'l':
            return 3;
        case 'm':
        case 'n':
            return 2;
        default:
            return 1;
    }
}

void Transliteration::syllabificate(char* word, char* out) {
    char letters[kMaxLetters + 1];
    int n = 0;
    for (const char* p = word; *p != 0 && n < kMaxLetters; ++p) {
        const unsigned char c = *p;
        if (isLetter(c)) letters[n++] = static_cast<char>(c | 0x20);
    }
    int number[kMaxLetters];
    int syllable = 1;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && type(letters[i]) < 5 && type(letters[i - 1]) == 5) ++syllable;
        number[i] = syllable;
    }
    bool coda = true;
    int remembered = 5;
    for (int i = n - 1; i >= 0; --i) {
        const int cls = type(letters[i]);
        if (cls == 5) {
            remembered = 5;
            coda = false;
        } else if (coda) {
            --number[i];
        } else if (cls <= remembered) {
            remembered = cls;
        } else {
            --number[i];
            coda = true;
        }
    }
    char* o = out;
    for (int i = 0; i < n; ++i) {
        if (i > 0 && number[i] != number[i - 1]) *o++ = '.';
        *o++ = letters[i];
    }
    *o = 0;
}

void Transliteration::extractFeature(MyVector& syllables, unsigned int i, char* prevAll, char* prev3,
                                     char* prev2, char* prev1, char* curr0, char* next1, char* next2,
                                     char* next3, char* nextAll) {
    const int count = GetSizeMyVector_kr(&syllables);
    const int at = static_cast<int>(i);
    const char* previous = at > 0 ? textAt(&syllables, at - 1) : nullptr;
    const char* next = at + 1 < count ? textAt(&syllables, at + 1) : nullptr;
    CopyToField(curr0, kTextBytes, textAt(&syllables, at));
    CopyToField(prevAll, kTextBytes, previous != nullptr ? previous : "[");
    CopyToField(nextAll, kTextBytes, next != nullptr ? next : "]");
    char* before[3] = {prev1, prev2, prev3};
    char* after[3] = {next1, next2, next3};
    for (int k = 1; k <= 3; ++k) {
        const size_t pl = previous != nullptr ? strlen(previous) : 0;
        if (previous != nullptr && pl >= static_cast<size_t>(k))
            CopyToField(before[k - 1], kTextBytes, previous + pl - k, k);
        else
            strcpy(before[k - 1], "[");
        if (next != nullptr && strlen(next) >= static_cast<size_t>(k))
            CopyToField(after[k - 1], kTextBytes, next, k);
        else
            strcpy(after[k - 1], "]");
    }
}

void Transliteration::predictPronunciationMain(char* prevAll, char* prev3, char* prev2, char* prev1,
                                               char* curr0, char* next1, char* next2, char* next3,
                                               char* nextAll, char* answer) {
    strcpy(answer, "FAIL");
    if (rules == nullptr) return;
    const char* values[FeatureCount] = {prevAll, prev3, prev2, prev1, curr0, next1, next2, next3, nextAll};
    int32_t keys[FeatureCount];
    for (int f = 0; f < FeatureCount; ++f) keys[f] = valueKey(values[f]);
    const int nodes = GetSizeMyVector_kr(&nodeStarts) - 1;
    // A model whose else-nodes lead round in a circle would search for
    // ever; past this many node entries the syllable fails instead.
    const int maxEntries = 4 * nodes + 16;
    int node = 0;
    int elseNode = -1;
    for (int entries = 0; entries < maxEntries; ++entries) {
        // The node's rules in order: the else rules before the first that
        // applies leave their else-node, and that rule answers or descends;
        // when none applies, the node's default answers, or its last
        // else-node (or one from above) goes on.
        const int applying = firstApplying(node, keys);
        if (applying >= 0) {
            if (elseBefore[applying] >= 0) elseNode = elseBefore[applying];
            const int target = rules[3 * applying + 2];
            if (target >= 0) {
                CopyToField(answer, kTextBytes, textAt(&outputs, target));
                return;
            }
            node = -target;
        } else if (nodeDefault[node] >= 0) {
            CopyToField(answer, kTextBytes, textAt(&outputs, nodeDefault[node]));
            return;
        } else {
            if (nodeElse[node] >= 0) elseNode = nodeElse[node];
            if (elseNode < 0) return;
            node = elseNode;
        }
    }
}

int Transliteration::postProcess(char* text) {
    if (text[0] == 0) return 2;
    char triple[] = "999";
    for (int at; (at = FindFirstString(text, triple, 0)) != kNotFound;)
        memmove(text + at, text + at + 1, strlen(text + at + 1) + 1);
    if (strncmp(text, "99", 2) == 0) memmove(text, text + 1, strlen(text));
    const size_t length = strlen(text);
    char* canonical = static_cast<char*>(malloc(5 * length + 1));
    char* filled = static_cast<char*>(malloc(5 * length + 1));
    char* hangul = static_cast<char*>(malloc(5 * length + 1));
    if (canonical == nullptr || filled == nullptr || hangul == nullptr) {
        free(canonical), free(filled), free(hangul);
        return 3;
    }
    MakeCanonicalGraphForm_kr(text, canonical);
    int slot = 1;
    char* o = filled;
    for (const char* p = canonical; *p != 0; ++p) {
        if (*p == ' ') {
            *o++ = ' ';
            continue;
        }
        if (*p != '_')
            *o++ = *p;
        else if (slot == 1)
            *o++ = 'N';
        else if (slot == 2)
            *o++ = 's';
        slot = slot % 3 + 1;
    }
    *o = 0;
    MYCODE2KS_kr(filled, hangul);
    CopyToField(text, kOutBytes, hangul);
    free(canonical), free(filled), free(hangul);
    return 0;
}

int Transliteration::process(char* word, char* out) {
    out[0] = 0;
    if (rules == nullptr) return 2;
    char divided[2 * kMaxLetters + 2];
    syllabificate(word, divided);
    MyVector syllables;
    InitMyVector_kr(&syllables, kTextBytes);
    // The pieces between periods, empty ones skipped.
    for (int start = FindFirstNotChar(divided, '.', 0); start != kNotFound;) {
        const int end = FindFirstChar(divided, '.', start);
        char element[kTextBytes] = {};
        SubString(divided, element, start, end == kNotFound ? 0 : end - start);
        PushBackMyVector_kr(&syllables, element);
        start = end == kNotFound ? kNotFound : FindFirstNotChar(divided, '.', end);
    }
    BoundedText codes(out, kMaxCodes + 1);
    char values[FeatureCount][kTextBytes];
    char answer[kTextBytes];
    int status = 0;
    for (int i = 0; i < GetSizeMyVector_kr(&syllables) && status == 0; ++i) {
        extractFeature(syllables, static_cast<unsigned>(i), values[0], values[1], values[2], values[3],
                       values[4], values[5], values[6], values[7], values[8]);
        predictPronunciationMain(values[0], values[1], values[2], values[3], values[4], values[5], values[6],
                                 values[7], values[8], answer);
        if (strcmp(answer, "FAIL") == 0)
            status = 2;
        else if (strcmp(answer, "NULL") != 0)
            codes.append(answer);
    }
    ClearMyVector_kr(&syllables);
    if (status != 0) {
        out[0] = 0;
        return status;
    }
    return postProcess(out);
}

int Transliteration::finalize() {
    release();
    return 0;
}

Transliteration* CreateObjectTransliteration() {
    return new Transliteration();
}

int TransliterationInitialize(Transliteration* object, char* path) {
    return object->initialize(path);
}

int TransliterationProcess(Transliteration* object, char* word, char* out) {
    return object->process(word, out);
}

int TransliterationFinalize(Transliteration* object) {
    return object->finalize();
}

void DestroyObjectTransliteration(Transliteration* object) {
    delete object;
}

int SubString(char* source, char* destination, int start, int length) {
    const int size = static_cast<int>(strlen(source));
    if (start < 0) start = 0;
    if (start > size) start = size;
    if (length <= 0 || start + length > size) length = size - start;
    memmove(destination, source + start, static_cast<size_t>(length));
    destination[length] = 0;
    return 1;
}

int FindFirstChar(char* text, char c, int start) {
    const int size = static_cast<int>(strlen(text));
    if (start < 0 || start >= size) return kNotFound;
    const char* found = strchr(text + start, c);
    return found == nullptr || c == 0 ? kNotFound : static_cast<int>(found - text);
}

int FindFirstNotChar(char* text, char c, int start) {
    const int size = static_cast<int>(strlen(text));
    for (int i = start < 0 ? 0 : start; i < size; ++i)
        if (text[i] != c) return i;
    return kNotFound;
}

int FindFirstString(char* text, char* pattern, int start) {
    const int size = static_cast<int>(strlen(text));
    if (start < 0 || start >= size) return kNotFound;
    const char* found = strstr(text + start, pattern);
    return found == nullptr ? kNotFound : static_cast<int>(found - text);
}
