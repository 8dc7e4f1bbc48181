// The driver of the European front end (libeurofront): its factory
// CreateLangEnglish, its analyser's seven virtual operations and its first
// four data members, seen through the engine's own mirror of them.
#ifndef PLATFORM_TTS_TTS_ENGINE_EUROPEAN_DRIVER_H
#define PLATFORM_TTS_TTS_ENGINE_EUROPEAN_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "FrontEndDriver.h"

namespace tts {

// The analyser as the engine sees it: its table of virtual operations in
// slot order, then the members the engine reads after each TextAnalyze.
struct EuropeanAnalyserView {
    struct Operations {
        void (*destroy)(EuropeanAnalyserView* self);
        void (*destroy_and_free)(EuropeanAnalyserView* self);
        int (*initial_load)(EuropeanAnalyserView* self, char* path);
        void (*close_module)(EuropeanAnalyserView* self);
        int (*text_analyze)(EuropeanAnalyserView* self, const char* text);
        void (*set_language)(EuropeanAnalyserView* self, int language);
        void (*refresh_input)(EuropeanAnalyserView* self);
    };
    // Every label buffer holds this many bytes with its terminator: the
    // engine reads no further.
    static constexpr size_t kLabelSize = 256;

    const Operations* operations;
    char** labels;
    int32_t label_count;
    char sentence_type;
    char input_done;
};

class EuropeanDriver : public FrontEndDriver {
public:
    ~EuropeanDriver() override;
    bool open(const std::string& library, int language, std::string* error) override;
    bool analyse(const std::string& text, const SentenceLabels& sentence, std::string* error) override;
    void close() override;

private:
    void* library_ = nullptr;
    EuropeanAnalyserView* analyser_ = nullptr;
    void (*destroy_)(EuropeanAnalyserView*) = nullptr;
};

}  // namespace tts

#endif
