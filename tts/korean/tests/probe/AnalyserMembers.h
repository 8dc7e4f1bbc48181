#pragma once

// The members of the analysis object that the library publishes, in their
// order, for the layout checks: X(name) for each.
#define KOFRONT_ANALYSER_MEMBERS(X) \
    X(labels)                       \
    X(lineCount)                    \
    X(sentenceType)                 \
    X(inputDone)                    \
    X(phoneList)                    \
    X(lineCapacity)                 \
    X(lineSize)                     \
    X(textBuffer)                   \
    X(sentence)                     \
    X(nextSentence)
