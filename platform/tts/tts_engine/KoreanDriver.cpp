#include "KoreanDriver.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace tts {

namespace {

const char kWhat[] = "Korean pack";

// Why a configuration file cannot be handed to the pack (it reads regular
// files only), or empty. The pack's InitialLoad reports nothing, so the
// engine looks first: without its files the pack would read nothing at all.
std::string unreadable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    struct stat status;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    close(fd);
    return regular ? std::string() : "not a regular file";
}

// What the pack writes to standard error while load() runs, its lines
// joined by "; " (at most kMaxLoadMessage bytes); the pack writes only
// while it loads its files, and only of a file it cannot use.
const size_t kMaxLoadMessage = 4096;

template <typename Load>
std::string loadMessages(Load load) {
    fflush(stderr);
    FILE* capture = tmpfile();
    const int saved = capture != nullptr ? dup(STDERR_FILENO) : -1;
    if (saved < 0 || dup2(fileno(capture), STDERR_FILENO) < 0) {
        // Nowhere to look: the messages go where they would anyway.
        if (saved >= 0) close(saved);
        if (capture != nullptr) fclose(capture);
        load();
        return "";
    }
    load();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    char text[kMaxLoadMessage];
    rewind(capture);
    const size_t length = fread(text, 1, sizeof text, capture);
    fclose(capture);
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\n')
            out += text[i];
        else if (i + 1 < length)
            out += "; ";
    }
    return out;
}

}  // namespace

KoreanDriver::~KoreanDriver() {
    unload();
}

bool KoreanDriver::load(const std::string& libraryPath, const std::string& modelIniPath,
                        const std::string& configIniPath, std::string* error) {
    unload();
    for (const auto& file :
         {std::make_pair("model.ini", &modelIniPath), std::make_pair("config.ini", &configIniPath)}) {
        const std::string fault = unreadable(*file.second);
        if (!fault.empty()) {
            *error = std::string(file.first) + " " + *file.second + ": " + fault;
            return false;
        }
    }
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
    const std::string refused = loadMessages([&] { m_object->InitialLoad(model.data(), config.data()); });
    if (!refused.empty()) {
        *error = "the Korean pack cannot use its files: " + refused;
        unload();
        return false;
    }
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
