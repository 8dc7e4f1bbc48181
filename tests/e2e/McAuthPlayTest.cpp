// "mc-auth play": a catalogue title of the control server, its files made
// by ffmpeg and served by nginx, played through the facade, the streaming
// player and the device library into the simulated TV, as a user runs it
// from a shell: to its end, closed early by "quit" or Ctrl-C, and a movie
// the catalogue does not hold.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ControlServerTest.h"
#include "PublishedSlices.h"
#include "TestPaths.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace {

const uint32_t kMovie = 70001;
const int kSeconds = 4;

class McAuthPlayTest : public test::ControlServerTest {
protected:
    static void SetUpTestSuite() {
        s_titles = new test::TempDir();
        const test::CommandResult made =
            test::runCommand({ZV_PYTHON3, quorvex::test::sourcePath("tests/media/mktitle.py"),
                              s_titles->path(), "--catalogue", "--seconds", std::to_string(kSeconds)});
        ASSERT_EQ(0, made.exitCode) << made.output;
        std::vector<std::string> args = {"--size", "0", "--log-header", "X-Device"};
        for (const char* name : {"ladder_150.mp4", "ladder_300.mp4", "ladder_600.mp4", "audio_en.mp4",
                                 "audio_fr.mp4", "text_en.dfxp", "text_fr.dfxp"}) {
            args.push_back("--serve");
            args.push_back(s_titles->path() + "/" + name);
        }
        s_nginx = new test::PeerProcess();
        ASSERT_TRUE(s_nginx->startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), args));
        s_log = s_nginx->readValue("log");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        delete s_titles;
        s_nginx = nullptr;
        s_titles = nullptr;
    }

    void SetUp() override {
        ControlServerTest::SetUp();
        provision("authenticationType=0\nkpe=" + base64OfHex(kKpe) + "\nkph=" + base64OfHex(kKph) +
                  "\nvideoProfiles=2,3,4,5,6,7,8,10,11\naudioProfiles=0x6001,0x6002\n");
        ASSERT_EQ(peer(R"({"op": "device", "esn": ")" + std::string(kEsn) + R"(", "kpe": ")" + kKpe +
                       R"(", "kph": ")" + kKph + R"("})"),
                  R"({"ok": true})");
        ASSERT_EQ(peer(R"({"op": "account", "quorvexid": "QID-1", "securequorvexid": "SQID-1"})"),
                  R"({"ok": true})");
        ASSERT_EQ(
            peer(R"({"op": "titles", "id": )" + std::to_string(kMovie) + R"(, "folder": ")" +
                 s_titles->path() + R"(", "media": "http://127.0.0.1:)" + std::to_string(s_nginx->port()) +
                 R"(", "runtime": )" + std::to_string(kSeconds) + "}"),
            R"({"ok": true, "movie": )" + std::to_string(kMovie) + "}");
    }

    // One run from a shell; script gets the command line as "$@" and its
    // standard output goes to the file "$out".
    struct Run {
        int status = -1;
        std::vector<base::Variant> lines;
        std::vector<std::string> events;
        base::Variant summary;
        base::Variant tracks;
    };
    Run run(const std::string& movie, const std::string& script = "\"$@\" > \"$out\"") {
        const std::string out = dir.path() + "/mc-auth.out";
        std::remove(out.c_str());
        const test::CommandResult result = test::runCommand({"/bin/sh", "-c", "out='" + out + "'; " + script,
                                                             "sh", quorvex::test::programPath("mc-auth"),
                                                             "play", movie, provisioning, caPath, url});
        Run done;
        done.status = result.exitCode;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            done.lines.push_back(json(line));
            const base::Variant& last = done.lines.back();
            if (last.map().count("event")) {
                EXPECT_EQ(1, last["session"].integerValue()) << line;
                done.events.push_back(last["event"].stringValue());
            }
            if (last.map().count("played")) done.summary = last;
            if (last.map().count("tracks")) done.tracks = last["tracks"];
        }
        return done;
    }
    static bool has(const std::vector<std::string>& events, const std::string& prefix) {
        for (const std::string& e : events)
            if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
    }
    // The shell waits for the line in the output, then does what.
    static std::string onceOutputHas(const std::string& text, const std::string& what) {
        return "for i in $(seq 300); do grep -q '" + text +
               "' \"$out\" 2>/dev/null && break; sleep 0.1; done; " + what;
    }
    static std::string hexCode(uint32_t code) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", code);
        return text;
    }
    static std::vector<std::string> strings(const base::Variant& list) {
        std::vector<std::string> all;
        for (const base::Variant& item : list.array()) all.push_back(item.stringValue());
        return all;
    }

    static test::TempDir* s_titles;
    static test::PeerProcess* s_nginx;
    static std::string s_log;
};

test::TempDir* McAuthPlayTest::s_titles = nullptr;
test::PeerProcess* McAuthPlayTest::s_nginx = nullptr;
std::string McAuthPlayTest::s_log;

// To its end: the title's tracks arrive as the catalogue lists them; the
// listener hears the session down to CLOSED without an
// error; the device got the English audio (the native track) whole, its
// header the movie box and its fragments in file order, and for video one
// header per stream it played, each video fragment in its turn the
// fragment of that time of one of the ladder's streams; every media
// request carried "X-Device".
TEST_F(McAuthPlayTest, PlaysACatalogueTitleToItsEndAndCloses) {
    const Run played = run(std::to_string(kMovie));
    EXPECT_EQ(0, played.status);
    // The session's course in order, down to the close's CLOSED (leaving
    // the tool closes the facade once more, which repeats CLOSED).
    std::vector<std::string> course;
    for (const std::string& e : played.events) {
        if (has({e}, "stateChanged") || has({e}, "openComplete") || has({e}, "bufferingComplete") ||
            has({e}, "endOfStream") || has({e}, "error") || has({e}, "underflow"))
            course.push_back(e);
        if (e == "stateChanged 4") break;
    }
    EXPECT_EQ(
        (std::vector<std::string>{"stateChanged 0", "stateChanged 3", "openComplete", "stateChanged 1",
                                  "bufferingComplete 0", "endOfStream", "stateChanged 3", "stateChanged 4"}),
        course);
    ASSERT_FALSE(played.events.empty());
    EXPECT_EQ("stateChanged 4", played.events.back());
    ASSERT_TRUE(played.summary.map().count("fed"));
    EXPECT_EQ("0x00000001", played.summary["result"].stringValue());
    // The catalogue's tracks as media control offers them. The pair (A-en,
    // "none") picks English; its default subtitle T-en stays unselected,
    // since the video has subtitles burned in.
    EXPECT_EQ(json(R"({"audio": [{"default": "T-en", "disallowed": ["T-fr"], "id": "A-en", "language": "en",
                        "native": true},
                       {"default": "", "disallowed": ["none"], "id": "A-fr", "language": "fr", "native": false}],
             "audio_track": "A-en", "pairs": [["A-en", "none", 0], ["A-fr", "T-fr", 1]], "subtitle_track": "",
             "subtitles": [{"id": "T-en", "language": "en"}, {"id": "T-fr", "language": "fr"}]})")
                  .toString(),
              played.tracks.toString());

    const std::string walker = quorvex::test::sourcePath("tests/media/mp4walk.py");
    const test::PublishedSlices audio = test::publishedSlices(walker, s_titles->path() + "/audio_en.mp4");
    ASSERT_FALSE(audio.fragments.empty());
    EXPECT_EQ(std::vector<std::string>{audio.moov}, strings(played.summary["fed"]["audio"]["headers"]));
    EXPECT_EQ(audio.fragments, strings(played.summary["fed"]["audio"]["fragments"]));

    std::vector<test::PublishedSlices> ladder;
    for (const char* name : {"ladder_150.mp4", "ladder_300.mp4", "ladder_600.mp4"})
        ladder.push_back(test::publishedSlices(walker, s_titles->path() + "/" + name));
    const std::vector<std::string> headers = strings(played.summary["fed"]["video"]["headers"]);
    ASSERT_FALSE(headers.empty());
    for (const std::string& header : headers) {
        bool known = false;
        for (const test::PublishedSlices& stream : ladder) known = known || stream.moov == header;
        EXPECT_TRUE(known) << header;
    }
    const std::vector<std::string> video = strings(played.summary["fed"]["video"]["fragments"]);
    ASSERT_EQ(ladder[0].fragments.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        bool known = false;
        for (const test::PublishedSlices& stream : ladder)
            known = known || stream.fragments.at(i) == video[i];
        EXPECT_TRUE(known) << "video fragment " << i;
    }

    std::ifstream log(s_log);
    int media = 0;
    for (std::string line; std::getline(log, line);) {
        // The engine's probe of a server's pipelining (one byte) is no media request.
        if (line.find(".mp4") == std::string::npos || line.find("\"bytes=0-0\"") != std::string::npos)
            continue;
        ++media;
        EXPECT_NE(std::string::npos, line.find("\"2013.2.64 4.0.64-release\"")) << line;
    }
    EXPECT_GT(media, 2);
}

// Closed early by the user, mid-play: "quit" on standard input ends the run
// cleanly (0), Ctrl-C as a shell's interrupt (130); both close the session.
TEST_F(McAuthPlayTest, QuitAndCtrlCCloseThePlayback) {
    const struct {
        const char* name;
        std::string script;
        int status;
    } cases[] = {
        {"quit", "(" + onceOutputHas("bufferingComplete", "echo quit") + ") | \"$@\" > \"$out\"", 0},
        {"Ctrl-C",
         "\"$@\" > \"$out\" & pid=$!; " + onceOutputHas("bufferingComplete", "kill -INT $pid; wait $pid"),
         130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Run played = run(std::to_string(kMovie), c.script);
        EXPECT_EQ(c.status, played.status);
        EXPECT_TRUE(has(played.events, "bufferingComplete"));
        // The title lasts seconds past the point where the user stops it.
        EXPECT_FALSE(has(played.events, "endOfStream"));
        EXPECT_FALSE(has(played.events, "error ")) << ::testing::PrintToString(played.events);
        ASSERT_FALSE(played.events.empty());
        EXPECT_EQ("stateChanged 4", played.events.back());
        EXPECT_TRUE(played.summary.map().count("played"));
    }
}

// A movie the catalogue does not hold: the open fails with the
// authorisation failure, the user is told, nothing is played.
TEST_F(McAuthPlayTest, AnUnknownMovieIsAnError) {
    const Run played = run("4242");
    EXPECT_EQ(1, played.status);
    std::string opened;
    for (const base::Variant& line : played.lines)
        if (line.map().count("reply") && line["reply"].stringValue() == "open")
            opened = line["result"].stringValue();
    EXPECT_EQ(hexCode(ZVErr_MC_AuthFailure), opened);
    EXPECT_TRUE(has(played.events, "error " + hexCode(ZVErr_MC_AuthFailure)));
    EXPECT_FALSE(has(played.events, "openComplete"));
    EXPECT_TRUE(strings(played.summary["fed"]["video"]["fragments"]).empty());
}

}  // namespace
}  // namespace quorvex
