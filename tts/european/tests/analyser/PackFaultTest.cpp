// The analyser with faulty packs: this executable runs where /mtd_exe/TTS
// holds the test packs (packs/): usen counts its calls, uken has no
// finaliser, auen gives no voice, ge has no initialiser, fr's voice makes
// flite report an error, and the other three are missing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include "AnalyserSupport.h"

namespace eurofront {
namespace {

using test::Analyser;

class PackFaults : public testing::Test {
protected:
    void SetUp() override { EU_SKIP_WITHOUT_PACK_ROOT(); }
};

// A counter of a pack the analyser has open (none when it is closed).
int* counter(const char* pack, const char* name) {
    void* handle = dlopen(pack, RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) return nullptr;
    int* value = static_cast<int*>(dlsym(handle, name));
    dlclose(handle);
    return value;
}

constexpr const char* kCounting = "/mtd_exe/TTS/libVRD_lang_usen.so";

TEST_F(PackFaults, ASecondLoadFinalisesThePackFirst) {
    Analyser a;
    ASSERT_EQ(a.load(1), 1);
    int* initialised = counter(kCounting, "pack_initialised");
    int* finalised = counter(kCounting, "pack_finalised");
    ASSERT_NE(initialised, nullptr);
    EXPECT_EQ(*initialised, 1);
    EXPECT_EQ(*finalised, 0);
    ASSERT_EQ(a.load(1), 1);
    initialised = counter(kCounting, "pack_initialised");
    finalised = counter(kCounting, "pack_finalised");
    // The pack was closed in between: it counts afresh.
    EXPECT_EQ(*initialised, 1);
    EXPECT_EQ(*finalised, 0);
    EXPECT_GT(a->TextAnalyze("Hello."), 0);
    a->CloseModule();
    EXPECT_EQ(counter(kCounting, "pack_initialised"), nullptr);
}

TEST_F(PackFaults, APackWithoutFinaliserWorksAndIsClosed) {
    Analyser a;
    ASSERT_EQ(a.load(2), 1);
    EXPECT_GT(a->TextAnalyze("Hello."), 0);
    a->CloseModule();
    EXPECT_EQ(a->pack_handle, nullptr);
}

TEST_F(PackFaults, APackWithoutVoiceIsClosed) {
    Analyser a;
    EXPECT_EQ(a.load(3), 0);
    EXPECT_EQ(a->voice, nullptr);
    EXPECT_EQ(a->pack_handle, nullptr);
    EXPECT_EQ(counter("/mtd_exe/TTS/libVRD_lang_auen.so", "pack_finalised"), nullptr);
    EXPECT_EQ(a->TextAnalyze("Hello."), 0);
}

TEST_F(PackFaults, MissingInitialiserOrPack) {
    for (int language : {4, 6, 7, 8}) {
        Analyser a;
        EXPECT_EQ(a.load(language), 0) << language;
        EXPECT_EQ(a->voice, nullptr);
        EXPECT_EQ(a->pack_handle, nullptr);
        EXPECT_EQ(a->TextAnalyze("Hello."), 0);
    }
}

TEST_F(PackFaults, AFliteErrorEndsTheSentenceNotTheEngine) {
    Analyser a;
    ASSERT_EQ(a.load(5), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(a->TextAnalyze("Hello. World."), 0);
    EXPECT_EQ(a->input_done, 0);
    EXPECT_EQ(a->TextAnalyze(nullptr), 0);
    EXPECT_EQ(a->input_done, 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("VAL: tried to access lexicon"), std::string::npos);
    // The engine goes on with another pack.
    ASSERT_EQ(a.load(1), 1);
    EXPECT_GT(a->TextAnalyze("Hello."), 0);
}

}  // namespace
}  // namespace eurofront
