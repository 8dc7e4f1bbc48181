#include "KoreanDriver.h"

#include <string.h>

#include <vector>

namespace tts {

namespace {

const char kWhat[] = "Korean pack";

}  // namespace

KoreanDriver::~KoreanDriver() {
    unload();
}

bool KoreanDriver::load(const std::string& libraryPath, const std::string& modelIniPath,
                        const std::string& configIniPath, std::string* error) {
    unload();
    if (!m_library.open(libraryPath, "CreateLangKorean", "DestroyLangKorean", kWhat, error)) return false;
    m_object = m_library.create<KoreanAnalyser>();
    if (m_object == nullptr) {
        *error = "CreateLangKorean gave no object";
        unload();
        return false;
    }
    std::vector<char> model(modelIniPath.begin(), modelIniPath.end());
    std::vector<char> config(configIniPath.begin(), configIniPath.end());
    model.push_back(0);
    config.push_back(0);
    m_object->InitialLoad(model.data(), config.data());
    return true;
}

bool KoreanDriver::analyse(const std::string& text, size_t maxSentences, const SentenceSink& sink,
                           std::string* error) {
    if (m_object == nullptr) {
        *error = "no Korean pack is loaded";
        return false;
    }
    const auto call = [this](const char* input, SentenceLabels* sentence) {
        const int32_t result = m_object->TextAnalyze(input);
        const KoreanAnalyserFields& fields = fieldsOf(m_object);
        sentence->inputDone = fields.inputDone == 1;
        if (result <= 0 || fields.labels == nullptr || fields.lineCount <= 0 ||
            fields.lineCount > fields.lineCapacity)
            return false;
        for (int32_t i = 0; i < fields.lineCount; ++i)
            sentence->lines.emplace_back(fields.labels[i], strnlen(fields.labels[i], fields.lineSize));
        sentence->sentenceType = fields.sentenceType;
        if (fields.sentence != nullptr) sentence->text = fields.sentence;
        return true;
    };
    return analyseSentences(
        text, maxSentences, call, [this] { m_object->RefreshInput(); }, kWhat, sink, error);
}

void KoreanDriver::unload() {
    if (m_object != nullptr) {
        m_object->CloseModule();
        m_library.destroy(m_object);
        m_object = nullptr;
    }
    m_library.close();
}

}  // namespace tts
