#include <gtest/gtest.h>

#include <stddef.h>

#include <set>
#include <sstream>
#include <string>

#include "InfoLab.h"
#include "KoreanAnalyserAbi.h"
#include "KoreanTestPaths.h"
#include "LangAnalKor.h"
#include "ProcessRunner.h"
#include "probe/AnalyserMembers.h"

namespace {

// Where a member of the library's own class lies in the object.
template <typename T>
size_t at(const CLangAnalKor* object, const T& member) {
    return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(object);
}

TEST(AbiTest, EveryMemberLiesWhereTheEngineReadsIt) {
    CLangAnalKorBase* base = CreateLangKorean();
    const CLangAnalKor* o = static_cast<CLangAnalKor*>(base);
    ASSERT_EQ(static_cast<const void*>(base), static_cast<const void*>(o));
    // The engine's mirror, and the natural layout behind the table pointer
    // on this platform (the 32-bit offsets are checked by the -m32 build).
    const size_t p = sizeof(void*);
    const auto align = [](size_t offset, size_t to) { return (offset + to - 1) / to * to; };
    const size_t labels = p, lineCount = 2 * p, sentenceType = lineCount + 4, inputDone = sentenceType + 1,
                 phoneList = align(inputDone + 1, p), lineCapacity = phoneList + p,
                 lineSize = lineCapacity + 4, textBuffer = align(lineSize + 4, p), sentence = textBuffer + p,
                 nextSentence = sentence + p;
#define KOFRONT_MEMBER(name)                  \
    EXPECT_EQ(name, at(o, o->name)) << #name; \
    EXPECT_EQ(name, offsetof(tts::KoreanAnalyserFields, name)) << #name;
    KOFRONT_ANALYSER_MEMBERS(KOFRONT_MEMBER)
#undef KOFRONT_MEMBER
    DestroyLangKorean(base);
}

TEST(AbiTest, ThePerPhoneListKeepsItsLayout) {
    EXPECT_EQ(sizeof(void*), offsetof(InfoLab, items));
    EXPECT_EQ(82u, sizeof(InfoLabItem));
    EXPECT_EQ(20u, offsetof(InfoLabItem, sylPhoneCount));
    EXPECT_EQ(72u, offsetof(InfoLabItem, sentenceEojeolCount));
    EXPECT_EQ(80u, offsetof(InfoLabItem, sylBreak));
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.insert(word);
    return out;
}

TEST(AbiTest, TheLibraryExportsThePlainNamesAlone) {
    const auto symbols = quorvex::test::runCommand(
        {"sh", "-c", std::string("nm -D --defined-only ") + KOFRONT_LIBRARY + " | awk '{print $3}'"});
    ASSERT_EQ(0, symbols.exitCode);
    const std::set<std::string> exported = words(symbols.output);
    const std::set<std::string> interface = {"CreateLangKorean",
                                             "DestroyLangKorean",
                                             "InitMyVector_kr",
                                             "ClearMyVector_kr",
                                             "GetValueMyVector_kr",
                                             "GetSizeMyVector_kr",
                                             "SetSizeMyVector_kr",
                                             "SetValueMyVector_kr",
                                             "PushBackMyVector_kr",
                                             "SwapMyVector_kr",
                                             "InitMyVectorAddr",
                                             "ClearMyVectorAddr",
                                             "GetValueMyVectorAddr",
                                             "GetSizeMyVectorAddr",
                                             "SetSizeMyVectorAddr",
                                             "SetValueMyVectorAddr",
                                             "PushBackMyVectorAddr",
                                             "InitMyMap",
                                             "AllocateMyMap",
                                             "HashFuncMyMap",
                                             "SearchMyMap",
                                             "InsertMyMap",
                                             "ClearMyMap",
                                             "InitLingAnal_kr",
                                             "ClearLingAnal_kr",
                                             "ProcessLingAnal_kr",
                                             "InitInfoLab_kr",
                                             "ClearInfoLab_kr",
                                             "InitSent_kr",
                                             "ClearSent_kr",
                                             "SetEojeolSize_kr",
                                             "ExpandEojeol_kr",
                                             "FillSent_kr",
                                             "InitPosTag_kr",
                                             "ClearPosTag_kr",
                                             "TaggingPosTag_kr",
                                             "PredictPosTag",
                                             "HandleSymPosTag",
                                             "_PredictPosTag1",
                                             "_PredictPosTag2",
                                             "_PredictPosTag3",
                                             "KS2MYCODE_kr",
                                             "MYCODE2KS_kr",
                                             "MakeCanonicalGraphForm_kr",
                                             "MakeCanonicalPhoneForm_kr",
                                             "SearchMyCode_kr",
                                             "CV_conversion",
                                             "CC_conversion",
                                             "CCV_conversion",
                                             "CSC_conversion",
                                             "VCV_conversion",
                                             "VCCV_conversion",
                                             "CVCV_conversion",
                                             "CVCVC_conversion",
                                             "CVCCV_conversion",
                                             "CVCCVC_conversion",
                                             "_conv2phoneme_kr",
                                             "PhonemePostProcess",
                                             "Conv2PLU_kr",
                                             "ConversionG2P_kr",
                                             "Conv2Phoneme_kr",
                                             "InitG2P_kr",
                                             "ClearG2P_kr",
                                             "StoreResult_kr",
                                             "GetPOSIndex_kr",
                                             "InitCRF",
                                             "LoadCRF",
                                             "ClearCRF",
                                             "EvalCRF",
                                             "UpdateOutcomeCRF",
                                             "MakeEdgePidCRF",
                                             "MakeMMatrixCRF",
                                             "MakeAlphaMatrixCRF",
                                             "CalculateZCRF",
                                             "ViterbiCRF",
                                             "InitPhraseBreak_kr",
                                             "ClearPhraseBreak_kr",
                                             "ExtractPosTagPhraseBreak",
                                             "PredictPhraseBreak_kr",
                                             "CreateObjectTransliteration",
                                             "TransliterationInitialize",
                                             "TransliterationProcess",
                                             "TransliterationFinalize",
                                             "DestroyObjectTransliteration",
                                             "InitPreProcess_kr",
                                             "ClearPreProcess_kr",
                                             "preprocess_RemoveXML",
                                             "DoPreProcess_kr",
                                             "preprocess_PreProcess"};
    for (const std::string& name : interface) EXPECT_EQ(1u, exported.count(name)) << name;
    for (const std::string& name : exported)
        EXPECT_EQ(1u, interface.count(name)) << "also exported: " << name;
}

TEST(AbiTest, TheLibraryNeedsTheCLibraryAlone) {
    const auto needed = quorvex::test::runCommand(
        {"sh", "-c",
         std::string("readelf -d ") + KOFRONT_LIBRARY + " | sed -n 's/.*NEEDED.*\\[\\(.*\\)\\]/\\1/p'"});
    ASSERT_EQ(0, needed.exitCode);
    std::set<std::string> allowed = {"libc.so.6", "libm.so.6"};
    // A sanitizer build adds its run-time libraries, and nothing else.
    if (std::string(KOFRONT_SANITIZED).size() > 0)
        allowed.insert({"libasan.so.8", "libubsan.so.1", "libtsan.so.2"});
    const std::set<std::string> libraries = words(needed.output);
    EXPECT_EQ(1u, libraries.count("libc.so.6"));
    for (const std::string& library : libraries) EXPECT_EQ(1u, allowed.count(library)) << library;
}

}  // namespace
