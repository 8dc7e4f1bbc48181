#pragma once

#include "FrontEndLibrary.h"
#include "KoreanAnalyserAbi.h"
#include "LanguageDriver.h"

namespace tts {

// Drives the Korean pack (libkoreanfront) as the engine does: check that
// model.ini and config.ini are regular files it can read, create the
// object, InitialLoad once, TextAnalyze until inputDone, reading the label
// lines after every call that returns more than 0; RefreshInput to abandon
// a text; CloseModule and DestroyLangKorean at the end.
class KoreanDriver : public LanguageDriver {
public:
    KoreanDriver() = default;
    ~KoreanDriver() override;
    KoreanDriver(const KoreanDriver&) = delete;
    KoreanDriver& operator=(const KoreanDriver&) = delete;

    bool needsConfiguration() const override { return true; }
    bool load(const std::string& libraryPath, const std::string& modelIniPath,
              const std::string& configIniPath, std::string* error) override;
    using LanguageDriver::analyse;
    bool analyse(const std::string& text, size_t maxSentences, const SentenceSink& sink,
                 std::string* error) override;
    void unload() override;

private:
    FrontEndLibrary m_library;
    KoreanAnalyser* m_object = nullptr;
};

}  // namespace tts
