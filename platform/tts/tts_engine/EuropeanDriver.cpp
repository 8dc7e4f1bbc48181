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

bool EuropeanDriver::analyse(const std::string& text, const SentenceLabels& sentence, std::string* error) {
    if (!analyser_) {
        *error = "no European front end is open";
        return false;
    }
    // Each call consumes at least one character of the text, so the front
    // end is done within its length; one that is not is faulty.
    bool done = false;
    for (size_t calls = 0; calls <= text.size() && !done; ++calls) {
        int count = analyser_->operations->text_analyze(analyser_, text.c_str());
        if (count > 0 && analyser_->labels) {
            std::vector<std::string> labels;
            for (int i = 0; i < count; ++i)
                labels.emplace_back(analyser_->labels[i],
                                    strnlen(analyser_->labels[i], EuropeanAnalyserView::kLabelSize));
            sentence(labels);
        }
        done = analyser_->input_done != 0;
    }
    analyser_->operations->refresh_input(analyser_);
    if (!done) *error = "the European front end did not use up the text";
    return done;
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
