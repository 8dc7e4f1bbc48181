#include "KoreanDriver.h"

#include <dlfcn.h>
#include <string.h>

#include <vector>

namespace tts {

KoreanDriver::~KoreanDriver() {
    unload();
}

bool KoreanDriver::load(const std::string& libraryPath, const std::string& modelIniPath,
                        const std::string& configIniPath, std::string* error) {
    unload();
    m_library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_library == nullptr) {
        *error = std::string("cannot load the Korean pack: ") + dlerror();
        return false;
    }
    auto create = reinterpret_cast<CreateLangKoreanFunction>(dlsym(m_library, "CreateLangKorean"));
    m_destroy = reinterpret_cast<DestroyLangKoreanFunction>(dlsym(m_library, "DestroyLangKorean"));
    if (create == nullptr || m_destroy == nullptr) {
        *error = "the Korean pack exports no CreateLangKorean or DestroyLangKorean";
        unload();
        return false;
    }
    m_object = create();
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

bool KoreanDriver::analyse(const std::string& text, size_t maxSentences,
                           std::vector<SentenceLabels>* sentences, std::string* error) {
    if (m_object == nullptr) {
        *error = "no Korean pack is loaded";
        return false;
    }
    // The pack hands out at least one byte of the text per call.
    const size_t callLimit = text.size() + 2;
    const std::string copy = text.substr(0, strnlen(text.c_str(), text.size()));
    size_t taken = 0;
    for (size_t call = 0;; ++call) {
        if (call == callLimit) {
            *error = "the Korean pack did not use up the text";
            m_object->RefreshInput();
            return false;
        }
        const int32_t result = m_object->TextAnalyze(copy.c_str());
        const KoreanAnalyserFields& fields = fieldsOf(m_object);
        if (result > 0 && fields.labels != nullptr && fields.lineCount > 0 &&
            fields.lineCount <= fields.lineCapacity) {
            SentenceLabels sentence;
            for (int32_t i = 0; i < fields.lineCount; ++i)
                sentence.lines.emplace_back(fields.labels[i], strnlen(fields.labels[i], fields.lineSize));
            sentence.sentenceType = fields.sentenceType;
            sentence.inputDone = fields.inputDone == 1;
            sentences->push_back(std::move(sentence));
            ++taken;
        }
        if (fields.inputDone == 1) return true;
        if (taken == maxSentences) {
            m_object->RefreshInput();
            return true;
        }
    }
}

void KoreanDriver::unload() {
    if (m_object != nullptr) {
        m_object->CloseModule();
        m_destroy(m_object);
        m_object = nullptr;
    }
    if (m_library != nullptr) dlclose(m_library);
    m_library = nullptr;
    m_destroy = nullptr;
}

}  // namespace tts
