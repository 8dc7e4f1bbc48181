#include <gtest/gtest.h>

#include <algorithm>

#include "FrontEndFixtures.h"

namespace eurofront {
namespace {

// What the driver handed to the tool's voice factory.
struct Created {
    int multi = -1;
    std::vector<std::pair<std::string, std::string>> options;
    bool fail = false;
    int destroyed = 0;
};
Created created;

cst_voice* create(int multi, const char* const* const* options) {
    created.multi = multi;
    for (int i = 0; options && options[i]; ++i) created.options.emplace_back(options[i][0], options[i][1]);
    if (created.fail) return nullptr;
    cst_voice* voice = new_english_voice("app");
    set_ext_options(voice, options);
    return voice;
}

void destroy(cst_voice* voice) {
    ++created.destroyed;
    delete_pack_voice(voice);
}

struct AppRun {
    int status;
    std::string out;
    std::string err;
};

AppRun run_app(std::vector<std::string> args, const std::string& input, bool fail = false) {
    created = Created{};
    created.fail = fail;
    args.insert(args.begin(), "g2p");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    FILE* in = tmpfile();
    fputs(input.c_str(), in);
    rewind(in);
    FILE* saved = stdin;
    stdin = in;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = app(static_cast<int>(args.size()), argv.data(), "7.1", create, destroy);
    fflush(stdout);
    AppRun run{status, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    stdin = saved;
    fclose(in);
    return run;
}

TEST(G2pAppOptions, EachFlagChoosesAForm) {
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{}, "hhaxlowwerld\n"},
        {{"-wb"}, "#hhaxlow#werld\n"},
        {{"--wb"}, "#hhaxlow#werld\n"},
        {{"-sb"}, "|hhax|low|werld\n"},
        {{"-pb"}, "hh ax l ow w er l d \n"},
        {{"-pb", "-sm"}, "hh ax0 l ow1 w er1 l d \n"},
        {{"-norm"}, "hello world \n"},
        {{"-norm", "-pb"}, "hello world \n"},
        {{"-tts", "-norm"}, nullptr},
    };
    for (const auto& c : cases) {
        AppRun run = run_app(c.args, "Hello world\n");
        EXPECT_EQ(run.status, 0);
        if (c.out)
            EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.args);
        else
            EXPECT_EQ(run.out.substr(0, 16), "x x pau hh ax x ");
        EXPECT_EQ(created.multi, 0);
        EXPECT_EQ(created.destroyed, 1);
    }
}

TEST(G2pAppOptions, PairsReachTheVoice) {
    AppRun run = run_app({"-O", "dorv.phrasal_pauses:1", "-O", "{dorv.phonetic_pauses:0}", "-mp", "-pb"},
                         "One, two.\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(created.multi, 1);
    EXPECT_EQ(created.options, (std::vector<std::pair<std::string, std::string>>{
                                   {"dorv.phrasal_pauses", "1"}, {"dorv.phonetic_pauses", "0"}}));
    EXPECT_NE(run.err.find("Option name: dorv.phrasal_pauses, value: 1.\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "w ah n t uw \n");
}

TEST(G2pAppOptions, VersionUnknownOptionsAndNoVoice) {
    AppRun version = run_app({"-version"}, "Hello\n");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "Module version: 7.1\n");
    EXPECT_EQ(version.out, "");
    EXPECT_EQ(created.multi, -1);

    EXPECT_EQ(run_app({"-pb", "-bogus"}, "Hello\n").status, -2);
    EXPECT_EQ(run_app({"-O"}, "Hello\n").status, -2);
    EXPECT_EQ(created.multi, -1);

    AppRun no_voice = run_app({"-pb"}, "Hello\n", true);
    EXPECT_EQ(no_voice.status, 1);
    EXPECT_EQ(no_voice.out, "");
    EXPECT_EQ(created.destroyed, 0);
}

TEST(G2pAppLines, OneOutputLinePerInputLine) {
    AppRun run = run_app({"-pb"}, "Hello\n\nworld");
    EXPECT_EQ(run.out, "hh ax l ow \n\nw er l d \n");
    // A line longer than the driver reads at once comes in pieces.
    std::string words;
    while (words.size() < 18431 + 100) words += "internationalization ";
    AppRun long_line = run_app({"-norm"}, words + "\n");
    ASSERT_EQ(std::count(long_line.out.begin(), long_line.out.end(), '\n'), 2);
}

}  // namespace
}  // namespace eurofront
