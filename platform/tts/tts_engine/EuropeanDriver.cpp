#include "EuropeanDriver.h"

#include <dlfcn.h>

#include <cstring>

namespace tts {

EuropeanDriver::~EuropeanDriver() {
    close();
}

bool EuropeanDriver::open(const std::string& library, int language, std::string* error) {
    close();
    library_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        *error = "cannot load " + library + ": " + dlerror();
        return false;
    }
    auto create = reinterpret_cast<EuropeanAnalyserView* (*)()>(dlsym(library_, "CreateLangEnglish"));
    destroy_ = reinterpret_cast<void (*)(EuropeanAnalyserView*)>(dlsym(library_, "DestroyLangEnglish"));
    if (!create || !destroy_) {
        *error = library + " has no CreateLangEnglish and DestroyLangEnglish";
        close();
        return false;
    }
    analyser_ = create();
    if (!analyser_) {
        *error = "CreateLangEnglish gave no analyser";
        close();
        return false;
    }
    analyser_->operations->set_language(analyser_, language);
    if (!analyser_->operations->initial_load(analyser_, nullptr)) {
        *error = "the front end could not load the pack of language " + std::to_string(language);
        close();
        return false;
    }
    return true;
}

void EuropeanDriver::analyse(const std::string& text, const SentenceLabels& sentence) {
    if (!analyser_) return;
    // Each call consumes at least one character of the text, so the front
    // end is done within its length; the bound keeps a faulty one from
    // holding the engine.
    for (size_t calls = 0; calls <= text.size(); ++calls) {
        int count = analyser_->operations->text_analyze(analyser_, text.c_str());
        if (count > 0) sentence(std::vector<std::string>(analyser_->labels, analyser_->labels + count));
        if (analyser_->input_done) break;
    }
    analyser_->operations->refresh_input(analyser_);
}

void EuropeanDriver::close() {
    if (analyser_) {
        analyser_->operations->close_module(analyser_);
        destroy_(analyser_);
        analyser_ = nullptr;
    }
    if (library_) dlclose(library_);
    library_ = nullptr;
    destroy_ = nullptr;
}

}  // namespace tts
