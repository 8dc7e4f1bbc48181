// The speech-synthesis engine's side of a language front end: each front
// end is a shared library with its own factory and analyser interface, and
// a driver per language family knows how to load and drive one. The engine
// stand-in (main.cpp) picks a driver by name.
#ifndef PLATFORM_TTS_TTS_ENGINE_FRONT_END_DRIVER_H
#define PLATFORM_TTS_TTS_ENGINE_FRONT_END_DRIVER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tts {

class FrontEndDriver {
public:
    virtual ~FrontEndDriver() = default;

    // The labels of one sentence, in order.
    using SentenceLabels = std::function<void(const std::vector<std::string>& labels)>;

    // Loads the front end's library, creates its analyser and loads the
    // language's data. False, with the reason in *error, when any step fails.
    virtual bool open(const std::string& library, int language, std::string* error) = 0;
    // Analyses the whole text, a sentence per call of the front end; calls
    // `sentence` for each sentence that gave labels. Called after open().
    // False, with the reason in *error, when no front end is open or it does
    // not use up the text within one call per character.
    virtual bool analyse(const std::string& text, const SentenceLabels& sentence, std::string* error) = 0;
    // Releases the analyser and the library; open() may follow again.
    virtual void close() = 0;
};

// The driver of a language family ("european", ...), or none.
std::unique_ptr<FrontEndDriver> make_front_end_driver(const std::string& name);

// The names make_front_end_driver() knows.
std::vector<std::string> front_end_driver_names();

}  // namespace tts

#endif
