// Where the analyser's sentences end: one sentence per call of the engine.
#ifndef EUROFRONT_SENTENCE_SPLITTER_H
#define EUROFRONT_SENTENCE_SPLITTER_H

namespace eurofront {

// Ends the sentence that starts at `start` in a writable, terminated text:
// after a '.', '!' or '?' followed by white space (or by a closing double
// quote and white space) and then anything but a lower-case letter, or
// before a pair of line breaks. Writes the terminator there and returns the
// start of the next sentence; returns none, writing nothing, when the text
// ends first.
char* split_sentence(char* start);

}  // namespace eurofront

#endif
