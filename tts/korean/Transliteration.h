#pragma once

#include <stddef.h>
#include <stdint.h>

#include "KoreanExport.h"
#include "MyVector.h"

// Reads a Latin-letter word as Korean letters: the word is split into
// syllables by sonority, each syllable is answered in the context of its
// neighbours by a decision model (model.ini's MA), and the letter codes of
// the answers are assembled into Hangul syllables.
//
// The model file: four 32-bit little-endian counts (names, values, outputs,
// nodes), the NUL-ended strings of the three tables, nodes + 1 node starts
// and the rule array of (name, value, target) triples. A target of 0 or
// more is an output; -c goes on to node c.
class Transliteration {
public:
    Transliteration();
    ~Transliteration();
    Transliteration(const Transliteration&) = delete;
    Transliteration& operator=(const Transliteration&) = delete;

    // 0 when the model is loaded; 1 when it cannot be read or breaks the
    // model's invariants (named on standard error), leaving no model.
    int initialize(char* path);
    // The sonority class of a small letter: 5 vowel (y too), 4 w, 3 r and l,
    // 2 m and n, 1 any other.
    int type(char c);
    // The word's letters (at most 255), small, with a period between
    // syllables; out holds 512 bytes.
    void syllabificate(char* word, char* out);
    // The nine context values of syllable i, each into a 256-byte buffer.
    void extractFeature(MyVector& syllables, unsigned int i, char* prevAll, char* prev3, char* prev2,
                        char* prev1, char* curr0, char* next1, char* next2, char* next3, char* nextAll);
    // Runs the decision search for one syllable's nine values; the answer
    // (at most 255 bytes) goes to answer. A search that reaches no answer
    // answers "FAIL".
    void predictPronunciationMain(char* prevAll, char* prev3, char* prev2, char* prev1, char* curr0,
                                  char* next1, char* next2, char* next3, char* nextAll, char* answer);
    // Turns the letter codes in text (a 10,240-byte buffer) into Hangul in
    // place: 0, 2 for an empty text, 3 without memory.
    int postProcess(char* text);
    // The whole word into out (10,240 bytes): 0 with the reading, 2 when
    // there is none (no model, "FAIL", nothing left), 3 without memory.
    int process(char* word, char* out);
    int finalize();

private:
    void release();
    bool load(const unsigned char* data, size_t size, const char** fault);

    // The value of a syllable's feature as the search compares it: the
    // first index of a value string equal to it, or -1 for none.
    int32_t valueKey(const char* text) const;

    MyVector featureNames;   // 256-byte strings
    MyVector featureValues;  // 256-byte strings
    MyVector outputs;        // 256-byte strings
    MyVector nodeStarts;     // 32-bit: where each node's rules begin, then their length
    int32_t* rules;
    // Made at load, so that a rule is matched by comparing numbers, not
    // texts (a model of many syllables walks thousands of rules per
    // syllable): per name its feature (0 to 8), -1 for "else", -2 for any
    // other; per value the first index of an equal string; the values'
    // indexes in the order of their strings.
    int32_t* nameKinds = nullptr;
    int32_t* valueKeys = nullptr;
    int32_t* valueOrder = nullptr;
    // Made at load, so that a node of thousands of rules is not walked for
    // every syllable: per rule (by its triple's number) an entry (feature,
    // value key, triple number), sorted within each node, whose first match
    // is the node's first applying rule; per rule the else-node the walk
    // holds when it reaches that rule (the node's last "else" to a child
    // before it, -1 for none); per node its default output and the
    // else-node after all its rules.
    bool buildIndex();
    int firstApplying(int node, const int32_t* keys) const;
    int32_t* ruleIndex = nullptr;
    int32_t* elseBefore = nullptr;
    int32_t* nodeDefault = nullptr;
    int32_t* nodeElse = nullptr;
};

KOFRONT_API Transliteration* CreateObjectTransliteration();
KOFRONT_API int TransliterationInitialize(Transliteration* object, char* path);
KOFRONT_API int TransliterationProcess(Transliteration* object, char* word, char* out);
KOFRONT_API int TransliterationFinalize(Transliteration* object);
KOFRONT_API void DestroyObjectTransliteration(Transliteration* object);

// String helpers on byte positions; 100000 means not found.
const int kNotFound = 100000;
int SubString(char* source, char* destination, int start, int length);
int FindFirstChar(char* text, char c, int start);
int FindFirstNotChar(char* text, char c, int start);
int FindFirstString(char* text, char* pattern, int start);
