// Built for the 32-bit platform: the analysis object's members and the
// per-phone list lie at the offsets the library publishes, both in the
// library's own class and in the engine's independent mirror of it.
#include <stddef.h>
#include <stdio.h>

#include "AnalyserMembers.h"
#include "InfoLab.h"
#include "KoreanAnalyserAbi.h"
#include "LangAnalKor.h"

static_assert(sizeof(void*) == 4, "the probe checks the 32-bit layout");

namespace {

int failures = 0;

void expect(const char* what, size_t found, size_t published) {
    if (found == published) return;
    fprintf(stderr, "abi probe: %s at %zu, published %zu\n", what, found, published);
    ++failures;
}

}  // namespace

int main() {
    CLangAnalKorBase* object = CreateLangKorean();
    CLangAnalKor* own = static_cast<CLangAnalKor*>(object);
    const char* base = reinterpret_cast<const char*>(own);
    typedef tts::KoreanAnalyserOffsets32 P;
#define KOFRONT_MEMBER(name)                                                            \
    expect("member " #name, reinterpret_cast<const char*>(&own->name) - base, P::name); \
    expect("mirror " #name, offsetof(tts::KoreanAnalyserFields, name), P::name);
    KOFRONT_ANALYSER_MEMBERS(KOFRONT_MEMBER)
#undef KOFRONT_MEMBER
    expect("InfoLab items", offsetof(InfoLab, items), 4);
    expect("InfoLabItem size", sizeof(InfoLabItem), 82);
    expect("InfoLabItem sylPhoneCount", offsetof(InfoLabItem, sylPhoneCount), 20);
    expect("InfoLabItem sylBreak", offsetof(InfoLabItem, sylBreak), 80);

    // The engine's way: the members read through the mirror after a load
    // (the files do not exist; the label array is made all the same).
    char missing[] = "/nonexistent/model.ini";
    object->InitialLoad(missing, missing);
    const tts::KoreanAnalyserFields& fields = tts::fieldsOf(reinterpret_cast<tts::KoreanAnalyser*>(object));
    expect("lineSize read by the engine", static_cast<size_t>(fields.lineSize), 40);
    expect("lineCapacity read by the engine", static_cast<size_t>(fields.lineCapacity), 1024);
    expect("inputDone read by the engine", static_cast<size_t>(fields.inputDone), 1);
    expect("labels read by the engine", fields.labels == own->labels, 1);
    DestroyLangKorean(object);
    if (failures == 0) puts("abi probe: every member at its published 32-bit offset");
    return failures == 0 ? 0 : 1;
}
