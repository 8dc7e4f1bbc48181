#pragma once

#include <stddef.h>

// A sentence handed to the pipeline is at most this many bytes: a longer
// stretch without a split point is cut at a character boundary and goes on
// as the next sentence. The character filter makes it at most
// kFilterExpansion times as long (㈜, two bytes, is read " 주식회사 ").
const size_t kMaxSentenceBytes = 4000;
const size_t kFilterExpansion = 5;
const size_t kMaxFilteredBytes = kFilterExpansion * kMaxSentenceBytes + 1;

// At most this many eojeol records per sentence (15 KiB each). A filtered
// sentence of kMaxFilteredBytes holds fewer words with a Hangul syllable.
const int kMaxEojeols = 2048;
