#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tts {

// What the engine has of one analysed sentence: its label lines and how
// the pack typed it.
struct SentenceLabels {
    std::vector<std::string> lines;
    // The sentence's text as the pack cut it from the input, in the pack's
    // encoding; empty where the pack does not show it.
    std::string text;
    char sentenceType = 0;
    bool inputDone = false;
};

// Takes each analysed sentence as soon as the pack has made it.
using SentenceSink = std::function<void(const SentenceLabels& sentence)>;

// One language pack as the engine drives it. A driver loads its pack, hands
// it text and passes on the label lines of every sentence that yields some,
// one sentence at a time. Operations are called from one thread.
class LanguageDriver {
public:
    virtual ~LanguageDriver() = default;

    // Whether the pack reads a model and a configuration file at load.
    virtual bool needsConfiguration() const { return false; }
    // Loads the pack's library and its configuration; false with the reason
    // in *error when the library or its entry points are missing.
    virtual bool load(const std::string& libraryPath, const std::string& modelIniPath,
                      const std::string& configIniPath, std::string* error) = 0;
    // Analyses a text in the pack's encoding sentence by sentence; each
    // sentence that yields lines goes to sink before the next is analysed.
    // A NUL byte separates two texts, each handed to the pack in turn. At
    // most maxSentences sentences are taken; the rest of the text is
    // abandoned. false with *error when the pack does not use up a text
    // within its length in calls.
    virtual bool analyse(const std::string& text, size_t maxSentences, const SentenceSink& sink,
                         std::string* error) = 0;
    // The same, with the sentences gathered in order.
    bool analyse(const std::string& text, size_t maxSentences, std::vector<SentenceLabels>* sentences,
                 std::string* error) {
        return analyse(
            text, maxSentences,
            [sentences](const SentenceLabels& sentence) { sentences->push_back(sentence); }, error);
    }
    // Closes the pack and unloads its library.
    virtual void unload() = 0;
};

}  // namespace tts
