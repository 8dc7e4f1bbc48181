#include "CLangAnalEu.h"

#include <dlfcn.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "ContextLabel.h"
#include "Modules.h"
#include "SentenceSplitter.h"
#include "Synthesis.h"
#include "Utf8Text.h"

namespace {

constexpr int32_t kInitialLabels = 1024;
constexpr uint32_t kLabelSize = 256;
// The chain's features walk whole phrases and sentences for every segment,
// so its time grows with the square of an utterance's words, and the words
// follow a sentence's tokens, not its bytes ("123456" is nine words): a
// sentence that runs on is cut after this many tokens (as the splitter
// counts them), and after this many bytes, which bounds the labels' work
// per call and keeps the time per byte of a text flat.
constexpr size_t kMaxSentenceTokens = 32;
constexpr size_t kMaxSentenceBytes = 2048;

// The language packs by language number (1 to 8).
struct Pack {
    const char* path;
    const char* initialiser;
    const char* finaliser;
};
const Pack kPacks[] = {
    {"/mtd_exe/TTS/libVRD_lang_usen.so", "initialize_g2p_enUS", "deinitialize_g2p_enUS"},
    {"/mtd_exe/TTS/libVRD_lang_uken.so", "initialize_g2p_enGB", "deinitialize_g2p_enGB"},
    {"/mtd_exe/TTS/libVRD_lang_auen.so", "initialize_g2p_enAU", "deinitialize_g2p_enAU"},
    {"/mtd_exe/TTS/libVRD_lang_ge.so", "initialize_g2p_deDE", "deinitialize_g2p_deDE"},
    {"/mtd_exe/TTS/libVRD_lang_fr.so", "initialize_g2p_frFR", "deinitialize_g2p_frFR"},
    {"/mtd_exe/TTS/libVRD_lang_es.so", "initialize_g2p_esES", "deinitialize_g2p_esES"},
    {"/mtd_exe/TTS/libVRD_lang_it.so", "initialize_g2p_itIT", "deinitialize_g2p_itIT"},
    {"/mtd_exe/TTS/libVRD_lang_nl.so", "initialize_g2p_nlNL", "deinitialize_g2p_nlNL"},
};

void free_labels(char**& labels, int32_t count) {
    if (!labels) return;
    for (int32_t i = 0; i < count; ++i) free(labels[i]);
    free(labels);
    labels = nullptr;
}

// A table of count zero-filled buffers, or none when memory runs out.
char** new_labels(int32_t count, uint32_t size) {
    char** labels = static_cast<char**>(calloc(count, sizeof(char*)));
    for (int32_t i = 0; labels && i < count; ++i) {
        labels[i] = static_cast<char*>(calloc(1, size));
        if (!labels[i]) free_labels(labels, i);
    }
    return labels;
}

int segment_count(cst_utterance* u) {
    int n = 0;
    for (cst_item* s = relation_head(utt_relation(u, "Segment")); s; s = item_next(s)) ++n;
    return n;
}

}  // namespace

CLangAnalEu::CLangAnalEu()
    : labels(nullptr),
      label_count(0),
      sentence_type(0),
      input_done(1),
      label_capacity(0),
      label_size(0),
      language(1),
      input_copy(nullptr),
      sentence_start(nullptr),
      resume_point(nullptr),
      voice(nullptr),
      pack_handle(nullptr),
      finaliser_(nullptr),
      utterance_(nullptr),
      held_('\0') {
    InitialVariable();
}

CLangAnalEu::~CLangAnalEu() {
    free(input_copy);
    CloseModule();
}

void CLangAnalEu::InitialVariable() {
    label_size = kLabelSize;
    label_count = 0;
    label_capacity = kInitialLabels;
    labels = new_labels(label_capacity, label_size);
    if (!labels) throw std::bad_alloc();
    sentence_type = 0;
    voice = nullptr;
    pack_handle = nullptr;
    language = 1;
}

uint32_t CLangAnalEu::EffectiveLanguage() const {
    return language >= 1 && language <= 8 ? language : 1;
}

void CLangAnalEu::SetLanguage(int number) {
    language = static_cast<uint32_t>(number);
}

int CLangAnalEu::InitialLoad(char* path) {
    (void)path;
    return InitialRegister();
}

int CLangAnalEu::InitialRegister() {
    // A pack opened before is finalised and closed first.
    CloseRegister();
    const Pack& pack = kPacks[EffectiveLanguage() - 1];
    pack_handle = dlopen(pack.path, RTLD_LAZY);
    if (!pack_handle) return 0;
    auto initialiser = reinterpret_cast<cst_voice* (*)(void*)>(dlsym(pack_handle, pack.initialiser));
    // The finaliser is found now: a pack without one is never asked to
    // finalise.
    finaliser_ = reinterpret_cast<Finaliser>(dlsym(pack_handle, pack.finaliser));
    voice = initialiser ? initialiser(nullptr) : nullptr;
    if (voice) return 1;
    // Without a voice the pack is of no use: close it.
    dlclose(pack_handle);
    pack_handle = nullptr;
    finaliser_ = nullptr;
    return 0;
}

void CLangAnalEu::CloseRegister() {
    if (!pack_handle) return;
    if (voice && finaliser_) finaliser_(voice);
    voice = nullptr;
    finaliser_ = nullptr;
    dlclose(pack_handle);
    pack_handle = nullptr;
}

void CLangAnalEu::CloseModule() {
    free_labels(labels, label_capacity);
    label_capacity = 0;
    CloseRegister();
}

void CLangAnalEu::RefreshInput() {
    free(input_copy);
    input_copy = nullptr;
    sentence_start = nullptr;
    resume_point = nullptr;
    held_ = '\0';
    input_done = 1;
}

char CLangAnalEu::CheckType(char* sentence) {
    size_t length = strlen(sentence);
    if (length >= 2 && (sentence[length - 1] == '?' || sentence[length - 2] == '?')) return 'B';
    return 'A';
}

const char* CLangAnalEu::ChangeVowel(const char* phone) {
    return eurofront::change_vowel(phone);
}

int CLangAnalEu::Flite_VRD_Engine_create_label(cst_item* segment, char* buffer, char type) {
    return eurofront::write_context_label(segment, buffer, label_size, type, EffectiveLanguage() == 1);
}

int CLangAnalEu::TextAnalyze(const char* text) {
    if (resume_point) {
        sentence_start = resume_point;
        if (held_) *resume_point = held_;
    } else {
        if (!text) return 0;
        free(input_copy);
        size_t length = strlen(text);
        input_copy = static_cast<char*>(calloc(length + 1, 1));
        if (!input_copy) return 0;
        memcpy(input_copy, text, length);
        eurofront::fold_full_width(input_copy);
        sentence_start = input_copy;
    }
    input_done = 1;
    resume_point = eurofront::split_sentence(sentence_start, kMaxSentenceBytes, kMaxSentenceTokens, &held_);
    if (resume_point) input_done = 0;
    sentence_type = CheckType(sentence_start);
    if (strlen(sentence_start) < 2 || !voice || !labels) return 0;
    return SynthesizeLabels(sentence_start);
}

bool CLangAnalEu::MakeRoomForLabels(int count) {
    if (count > label_capacity) {
        free_labels(labels, label_capacity);
        label_capacity = 0;
        labels = new_labels(count, label_size);
        if (!labels) return false;
        label_capacity = count;
    }
    for (int32_t i = 0; i < label_capacity; ++i) memset(labels[i], 0, label_size);
    return true;
}

// flite ends the process on an error unless a jump back is armed: it is,
// around each sentence, so an error ends only that sentence.
int CLangAnalEu::SynthesizeLabels(const char* sentence) {
    jmp_buf on_error;
    jmp_buf* outer = cst_errjmp;
    cst_errjmp = &on_error;
    if (setjmp(on_error)) {
        cst_errjmp = outer;
        delete_utterance(utterance_);
        utterance_ = nullptr;
        return 0;
    }
    int written = 0;
    eu_utterance* u = new_utterance_for_choice(sentence, nullptr);
    utterance_ = &u->flite;
    if (eurofront::flite_do_synth(utterance_, voice, eurofront::utt_synth_chain)) {
        int count = segment_count(utterance_);
        if (count > 2 && MakeRoomForLabels(count)) {
            label_count = count;
            int i = 0;
            for (cst_item* s = relation_head(utt_relation(utterance_, "Segment")); s; s = item_next(s), ++i)
                Flite_VRD_Engine_create_label(s, labels[i], sentence_type);
            written = label_count;
        }
        delete_utterance(utterance_);
    }
    utterance_ = nullptr;
    cst_errjmp = outer;
    return written;
}

extern "C" {

CLangAnalEuBase* CreateLangEnglish() {
    return new CLangAnalEu();
}

void DestroyLangEnglish(CLangAnalEuBase* analyser) {
    delete analyser;
}
}
