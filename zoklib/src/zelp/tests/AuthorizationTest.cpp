// Authorisation answers: the entities as they read and write, the answer's
// required parts, its stored form, and the streaming manifest built from it
// within the device's limits.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveFactory.h"
#include "AuthorizationRequest.h"
#include "AuthorizationResponse.h"
#include "Base64.h"
#include "ContentProfileEntities.h"
#include "EntityFields.h"
#include "HeapUse.h"
#include "LogRecorder.h"
#include "Manifest.h"
#include "ManifestJson.h"
#include "TraceArea.h"
#include "ZVErrorCode.h"
#include "ZelpParameters.h"

namespace quorvex {
namespace zelp {
namespace {

typedef AuthorizationResult::AuthorizationData Data;

// Reads one entity of the text (empty prefix); its result.
template <typename T>
bool readEntity(T& entity, const std::string& xml) {
    return archiving::ArchiveFactory::createXmlInputArchive("", xml)->readRecord(entity);
}

template <typename T>
std::string writeEntity(const T& entity) {
    const auto archive = archiving::ArchiveFactory::createXmlOutputArchive("");
    archive->writeRecord(entity);
    return archive->getBuffer();
}

std::string url(uint32_t cdn, const std::string& text) {
    return "<downloadurl><cdnid>" + std::to_string(cdn) + "</cdnid><url>" + text + "</url></downloadurl>";
}

std::string language(const std::string& bcp47, const std::string& name) {
    return "<language><bcp47>" + bcp47 + "</bcp47><iso639-1>" + bcp47.substr(0, 2) + "</iso639-1><iso639-2>" +
           bcp47.substr(0, 2) + "x</iso639-2><displayname><bcp47>en</bcp47><text>" + name +
           "</text></displayname></language>";
}

std::string video(const std::string& id, const std::string& profile, uint32_t bitrate, uint32_t w, uint32_t h,
                  const std::string& urls, const std::string& flags = "") {
    return "<videodownloadable><downloadableid>" + id + "</downloadableid><size>1000</size><downloadurls>" +
           urls + "</downloadurls><bitrate>" + std::to_string(bitrate) + "</bitrate><videoprofile>" +
           profile + "</videoprofile><resolution><width>" + std::to_string(w) + "</width><height>" +
           std::to_string(h) +
           "</height></resolution><pixelaspect><width>1</width><height>1</height></pixelaspect>" + flags +
           "</videodownloadable>";
}

std::string audio(const std::string& id, uint32_t bitrate, const std::string& urls) {
    return "<audiodownloadable><downloadableid>" + id + "</downloadableid><size>10</size><downloadurls>" +
           urls + "</downloadurls><bitrate>" + std::to_string(bitrate) +
           "</bitrate><audioprofile>heaac-2-dash"
           "</audioprofile></audiodownloadable>";
}

std::string audioTrack(const std::string& id, const std::string& channels, const std::string& downloadables) {
    return "<audiotrack><audiotrackid>" + id + "</audiotrackid>" + language("en-US", "English") +
           "<channels>" + channels + "</channels><audiodownloadables>" + downloadables +
           "</audiodownloadables><defaulttimedtexttrack><timedtexttrackid>T1</timedtexttrackid>"
           "<timedtexttrackid>T2</timedtexttrackid></defaulttimedtexttrack></audiotrack>";
}

// A whole answer's data: two locations, three CDNs (one naming an unknown
// location), a video track mixing profiles, resolutions and CDNs, audio,
// timed text, two trick-play sets and preferred pairs.
std::string answer(const std::string& movieId = "77") {
    return "<authorizationdata movie_id=\"" + movieId +
           "\"><mticket expiration=\"1900000000\">MT-1</mticket><runtime>5400</runtime>"
           "<cdns>"
           "<cdn><name>near</name><cdnid>1</cdnid><locationid>L-near</locationid><cdnType>c</cdnType>"
           "<rank>2</rank></cdn>"
           "<cdn><name>far</name><cdnid>2</cdnid><locationid>L-far</locationid><cdnType>c</cdnType>"
           "<rank>1</rank><lowgrade/></cdn>"
           "<cdn><name>lost</name><cdnid>3</cdnid><locationid>L-gone</locationid><cdnType>c</cdnType>"
           "<rank>0</rank></cdn>"
           "</cdns><locations>"
           "<location><locationid>L-near</locationid><rank>1</rank><level>0</level><weight>5</weight></"
           "location>"
           "<location><locationid>L-far</locationid><rank>0</rank><level>1</level><weight>5</weight></"
           "location>"
           "</locations>"
           "<trickplay><trickplayid>9</trickplayid><size>1</size><trickplayinterval>10</trickplayinterval>"
           "<resolution><width>320</width><height>180</height></resolution><pixelaspect><width>1</width>"
           "<height>1</height></pixelaspect><downloadurls>" +
           url(2, "http://h/tp-far") + url(1, "http://h/tp-near") +
           "</downloadurls></trickplay>"
           "<trickplay><trickplayid>10</trickplayid><size>1</size><trickplayinterval>10</trickplayinterval>"
           "<resolution><width>320</width><height>180</height></resolution><pixelaspect><width>1</width>"
           "<height>1</height></pixelaspect><downloadurls>" +
           url(99, "http://h/tp-none") +
           "</downloadurls></trickplay>"
           "<videotracks><videotrack><videodownloadables>" +
           video("v-hi", "playready-h264mpl40-dash", 3000, 1920, 1080, url(1, "http://h/v-hi")) +
           video("v-lo", "playready-h264mpl30-dash", 500, 640, 360,
                 url(2, "http://h/v-lo-far") + url(3, "http://h/v-lo-lost") + url(1, "http://h/v-lo-near"),
                 "<hd/><superhd>x</superhd>") +
           video("v-clear", "none-h264mpl30-dash", 700, 640, 360, url(1, "http://h/v-clear")) +
           video("v-wide", "playready-h264mpl30-dash", 800, 1921, 1080, url(1, "http://h/v-wide")) +
           video("v-nourl", "playready-h264mpl30-dash", 900, 640, 360, url(42, "http://h/v-nourl")) +
           "</videodownloadables><burnedinsubtitles>" + language("fr-FR", "French") +
           language("de", "German") +
           "</burnedinsubtitles></videotrack></videotracks>"
           "<audiogroups><audiogroup><audiotype><audiotypeid>directorscommentary</audiotypeid><displayname>"
           "<bcp47>en</bcp47><text>DC</text></displayname></audiotype><audiotracks>" +
           audioTrack("A1", "5.1",
                      audio("a-96", 96, url(1, "http://h/a-96")) +
                          audio("a-64", 64, url(1, "http://h/a-64")) +
                          audio("a-999", 999, url(1, "http://h/a-999"))) +
           audioTrack("A2", "6", audio("a-x", 64, url(1, "http://h/a-x"))) +
           "</audiotracks></audiogroup></audiogroups>"
           "<timedtexttracks><timedtexttrack><timedtexttrackid>T1</timedtexttrackid><timedtexttype>forced"
           "</timedtexttype>" +
           language("en", "English") +
           "<timedtextdownloadables><timedtextdownloadable><downloadableid>t-1</downloadableid><size>3</size>"
           "<downloadurls>" +
           url(1, "http://h/t-1") +
           "</downloadurls><timedtextprofile>dfxp-ls-sdh</timedtextprofile><hashes><hash><hashalgorithm>md5"
           "</hashalgorithm><hashvalue>one</hashvalue></hash><hash><hashalgorithm>md5</hashalgorithm>"
           "<hashvalue>two</hashvalue></hash></hashes></timedtextdownloadable></timedtextdownloadables>"
           "</timedtexttrack></timedtexttracks>"
           "<streamingparams><streamingparam><name>n</name><value>v</value></streamingparam></"
           "streamingparams>"
           "<preferredtrackcombinations>"
           "<preferredtrackcombination><audiotrackid>a2</audiotrackid><timedtexttrackid>t2</timedtexttrackid>"
           "<preferenceorder>2</preferenceorder></preferredtrackcombination>"
           "<preferredtrackcombination><audiotrackid>a0</audiotrackid><timedtexttrackid></timedtexttrackid>"
           "<preferenceorder>0</preferenceorder></preferredtrackcombination>"
           "<preferredtrackcombination><audiotrackid>b0</audiotrackid><timedtexttrackid>t0</timedtexttrackid>"
           "<preferenceorder>0</preferenceorder></preferredtrackcombination>"
           "<preferredtrackcombination><audiotrackid>a5</audiotrackid><timedtexttrackid>t5</timedtexttrackid>"
           "<preferenceorder>5</preferenceorder></preferredtrackcombination>"
           "</preferredtrackcombinations></authorizationdata>";
}

// An answer document whose payload holds the data in clear, as a response
// reads it.
std::string document(const std::string& data) {
    return "<response><result><status><success>true</success></status><authorization>"
           "<payload encrypted=\"false\" compressed=\"false\">" +
           base::Base64::encode(data) +
           "</payload></authorization></result><responseheader><payload encrypted=\"false\">" +
           base::Base64::encode(
               "<clientservertimes><clienttime>1</clienttime><servertime>2</servertime>"
               "</clientservertimes>") +
           "</payload></responseheader>" + writeEntity(ZelpParameters("")) + "</response>";
}

AuthorizationResult::AuthorizationData& dataOf(AuthorizationResponse& response) {
    return std::dynamic_pointer_cast<AuthorizationResult>(response.getResult())->payload.authorizationData;
}

TEST(ContentProfileTest, TableBothWays) {
    const ContentProfile values[] = {1, 7, 13, 20, 0x6001, 0x6008, 0x600B, 0xC001, 0xC002};
    for (ContentProfile value : values) {
        VideoProfileEntity entity("");
        entity.setContentProfile(value);
        EXPECT_FALSE(entity.getValue().empty()) << value;
        EXPECT_EQ(entity.getContentProfile(), value);
    }
    EXPECT_EQ(contentProfileToName(13), "nodrm-h264bpl13-dash");
    EXPECT_EQ(contentProfileFromName("dfxp-ls-sdh"), 0xC002);
    for (ContentProfile none : {0, 21, 0x6000, 0x600C, 0xC000, 0xC003})
        EXPECT_EQ(contentProfileToName(none), "");
    for (const char* name : {"", "DFXP-LS-SDH", " heaac-2-dash", "heaac-2-dash "})
        EXPECT_EQ(contentProfileFromName(name), -1) << name;
    // The element does not restrict the kind.
    AudioProfileEntity audio("");
    ASSERT_TRUE(readEntity(audio, "<audioprofile>playready-mpeg4p2-piff</audioprofile>"));
    EXPECT_EQ(audio.getContentProfile(), 1);
    ASSERT_TRUE(readEntity(audio, "<audioprofile/>"));
    EXPECT_EQ(audio.getContentProfile(), -1);
    EXPECT_EQ(profileToCodecs(13), "avc1.42001E");
    EXPECT_EQ(profileToCodecs(0x600C), "");
}

TEST(AuthorizationEntitiesTest, ReadingTable) {
    struct Case {
        const char* what;
        std::function<bool(std::string&)> read;  // fills a description of what was read
        bool ok;
        std::string expected;
    };
    const Case cases[] = {
        {"url without expiration",
         [](std::string& out) {
             UrlEntity u("");
             const bool ok = readEntity(u, "<downloadurl><url>x</url><cdnid>4</cdnid></downloadurl>");
             out = std::to_string(u.expiration) + " " + std::to_string(u.cdnId) + " " + u.url;
             return ok;
         },
         true, "0 4 x"},
        {"url with an empty cdnid fails",
         [](std::string&) {
             UrlEntity u("");
             return readEntity(u, "<downloadurl><cdnid/><url>x</url></downloadurl>");
         },
         false, ""},
        {"video with empty bitrate fails, flags stay",
         [](std::string& out) {
             VideoDownloadableEntity v("");
             const bool ok = readEntity(v,
                                        "<videodownloadable><downloadableid>d</downloadableid><size>1</size>"
                                        "<downloadurls/><bitrate/><hd/></videodownloadable>");
             out = std::to_string(v.hd);
             return ok;
         },
         false, "0"},
        {"foreign element in downloadurls",
         [](std::string& out) {
             AudioDownloadableEntity a("");
             const bool ok = readEntity(a,
                                        "<audiodownloadable><downloadableid>d</downloadableid><size>1</size>"
                                        "<downloadurls><junk/>" +
                                            url(1, "u1") + url(2, "u2") +
                                            "</downloadurls><bitrate>64</bitrate><audioprofile>heaac-2-dash"
                                            "</audioprofile></audiodownloadable>");
             for (const UrlEntity& u : *a.downloadUrls) out += u.url + ";";
             return ok;
         },
         true, "u1;u2;"},
        {"timed text without hashes fails",
         [](std::string&) {
             TimedTextDownloadableEntity t("");
             return readEntity(t,
                               "<timedtextdownloadable><downloadableid>d</downloadableid><size>1</size>"
                               "<downloadurls/><timedtextprofile>simplesdh</timedtextprofile>"
                               "</timedtextdownloadable>");
         },
         false, ""},
        {"channels 5.1 and a language without iso639-2",
         [](std::string& out) {
             AudioTrackEntity a("");
             const bool ok = readEntity(a,
                                        "<audiotrack><audiotrackid>A</audiotrackid><isnative>t</isnative>"
                                        "<language><bcp47>en</bcp47><iso639-1>en</iso639-1><displayname>"
                                        "<bcp47>en</bcp47><text>E</text></displayname></language><channels>"
                                        "5.1</channels><audiodownloadables/></audiotrack>");
             out = std::to_string(a.channels) + " " + std::to_string(a.isNative) + " " +
                   a.language->getDescription();
             return ok;
         },
         true, "6 1 en| en| | E|"},
        {"channels with a trailing blank fails",
         [](std::string&) {
             AudioTrackEntity a("");
             return readEntity(a, "<audiotrack><audiotrackid>A</audiotrackid>" + language("en", "E") +
                                      "<channels>5.1 </channels><audiodownloadables/></audiotrack>");
         },
         false, ""},
        {"audio group without tracks; type assistive",
         [](std::string& out) {
             AudioGroupEntity g("");
             const bool ok =
                 readEntity(g,
                            "<audiogroup><audiotype><audiotypeid>assistive</audiotypeid><displayname>"
                            "<bcp47>en</bcp47><text>AD</text></displayname></audiotype></audiogroup>");
             out = std::to_string(g.getAudioType()) + " " + std::to_string(g.audioTracks->size());
             return ok;
         },
         true, "2 0"},
        {"cdn without cdnid fails but keeps lowgrade",
         [](std::string& out) {
             CdnEntity c("");
             const bool ok = readEntity(c,
                                        "<cdn><name>n</name><locationid>l</locationid><cdnType>t</cdnType>"
                                        "<rank>1</rank><lowgrade/></cdn>");
             out = std::to_string(c.lowGrade);
             return ok;
         },
         false, "1"},
        {"cdn with a lower-case type fails",
         [](std::string&) {
             CdnEntity c("");
             return readEntity(c,
                               "<cdn><name>n</name><cdnid>1</cdnid><locationid>l</locationid><cdntype>t"
                               "</cdntype><rank>1</rank></cdn>");
         },
         false, ""},
        {"trick play with empty downloadurls",
         [](std::string& out) {
             TrickPlayEntity t("");
             const bool ok =
                 readEntity(t,
                            "<trickplay><trickplayid>1</trickplayid><size>1</size><trickplayinterval>"
                            "2</trickplayinterval><resolution><width>1</width><height>1</height>"
                            "</resolution><pixelaspect><width>1</width><height>1</height>"
                            "</pixelaspect><downloadurls/></trickplay>");
             out = std::to_string(t.downloadUrls->size());
             return ok;
         },
         true, "0"},
    };
    for (const Case& c : cases) {
        std::string out;
        const bool ok = c.read(out);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(out, c.expected) << c.what;
    }
}

TEST(AuthorizationEntitiesTest, CopiesShareListsAndWritingReadsBack) {
    VideoDownloadableEntity original("");
    ASSERT_TRUE(readEntity(
        original, video("v", "playready-h264mpl30-dash", 5, 6, 7, url(1, "a&amp;b"), "<hd>text</hd>")));
    const VideoDownloadableEntity copy = original;
    original.downloadUrls->push_back(UrlEntity(""));
    EXPECT_EQ(copy.downloadUrls->size(), 2u);
    original.downloadUrls->pop_back();
    const std::string written = writeEntity(original);
    EXPECT_NE(written.find("<hd/>"), std::string::npos);
    VideoDownloadableEntity again("");
    ASSERT_TRUE(readEntity(again, written));
    EXPECT_EQ(writeEntity(again), written);
    EXPECT_EQ(again.downloadUrls->at(0).url, "a&b");
}

TEST(AuthorizationResponseTest, RequiredPartsTable) {
    const std::string full = answer();
    const auto without = [&](const std::string& from, const std::string& to) {
        const size_t start = full.find(from);
        const size_t end = full.find(to, start) + to.size();
        return full.substr(0, start) + full.substr(end);
    };
    const auto replace = [&](const std::string& what, const std::string& with) {
        std::string text = full;
        text.replace(text.find(what), what.size(), with);
        return text;
    };
    struct Case {
        const char* what;
        std::string xml;
        bool ok;
    };
    const Case cases[] = {
        {"full answer", full, true},
        {"no mticket, no context", without("<mticket", "</mticket>"), false},
        {"ticket only in a nested payload, no context",
         replace("<mticket expiration=\"1900000000\">MT-1</mticket>",
                 "<payload encrypted=\"false\">" + base::Base64::encode("<mticket>MT-1</mticket>") +
                     "</payload>"),
         false},
        {"no runtime", without("<runtime>", "</runtime>"), false},
        {"empty runtime", replace("<runtime>5400</runtime>", "<runtime/>"), false},
        {"empty cdns",
         replace(full.substr(full.find("<cdns>"), full.find("</cdns>") + 7 - full.find("<cdns>")), "<cdns/>"),
         false},
        {"no locations", without("<locations>", "</locations>"), false},
        {"videotracks absent", without("<videotracks>", "</videotracks>"), true},
        {"videotracks empty",
         replace(full.substr(full.find("<videotracks>"),
                             full.find("</videotracks>") + 14 - full.find("<videotracks>")),
                 "<videotracks/>"),
         false},
        {"audio, text, params and pairs absent", without("<audiogroups>", "</preferredtrackcombinations>"),
         true},
    };
    for (const Case& c : cases) {
        Data data("");
        EXPECT_EQ(readEntity(data, c.xml), c.ok) << c.what;
    }
}

TEST(AuthorizationResponseTest, MovieIdIsDecimal) {
    struct Case {
        const char* text;
        uint32_t id;
        bool warned;
    };
    const Case cases[] = {{"12345", 12345, false}, {"010", 10, false}, {"", 0, false},
                          {"0x10", 0, true},       {"abc", 0, true},   {"4294967295", 4294967295u, false},
                          {"4294967296", 0, true}, {"-1", 0, true}};
    for (const Case& c : cases) {
        test::ScopedRecordingSink log;
        Data data("");
        ASSERT_TRUE(readEntity(data, answer(c.text))) << c.text;
        EXPECT_EQ(data.movieId, c.id) << c.text;
        EXPECT_EQ(log->joined(TRACE_ZELP).find("is not a decimal number") != std::string::npos, c.warned)
            << c.text;
    }
}

TEST(AuthorizationResponseTest, TrickPlaysStopAtTheFirstThatFails) {
    std::string xml = answer();
    const std::string bad = "<trickplay><trickplayid>x</trickplayid></trickplay>";
    xml.insert(xml.find("<trickplay>") + 1, "");
    const size_t second = xml.find("<trickplay>", xml.find("<trickplay>") + 1);
    xml.insert(second, bad);
    Data data("");
    ASSERT_TRUE(readEntity(data, xml));
    ASSERT_EQ(data.trickPlays->size(), 1u);
    EXPECT_EQ(data.trickPlays->at(0).trickPlayId, 9u);
}

TEST(AuthorizationResponseTest, ChildrenInAnyOrderReadTheSame) {
    const std::string full = answer();
    const size_t start = full.find("<cdns>"), end = full.find("</locations>") + 12;
    std::string moved = full;
    const std::string block = full.substr(start, end - start);
    moved.erase(start, block.size());
    moved.insert(moved.find("</authorizationdata>"), block);
    Data a(""), b("");
    ASSERT_TRUE(readEntity(a, full));
    ASSERT_TRUE(readEntity(b, moved));
    EXPECT_EQ(writeEntity(a), writeEntity(b));
}

TEST(AuthorizationResponseTest, StoredFormReadsBackEverything) {
    AuthorizationResponse response("", nullptr);
    ASSERT_TRUE(readEntity(response, document(answer("4000000000"))));
    ASSERT_TRUE(response.getResult()->isSuccess());
    EXPECT_EQ(response.getMovieId(), 4000000000u);
    EXPECT_EQ(response.getMTicket()->getText(), "MT-1");
    EXPECT_EQ(response.getMTicket()->getExpiration(), 1900000000u);
    EXPECT_EQ(response.getContentProfiles(), (std::set<ContentProfile>{7, 9, 14}));

    response.setNamespace("");
    response.setSecurityContext(nullptr);
    const std::string stored = writeEntity(response);
    EXPECT_NE(stored.find("compressed=\"true\""), std::string::npos);
    EXPECT_NE(stored.find("encrypted=\"false\""), std::string::npos);
    AuthorizationResponse again("", nullptr);
    ASSERT_TRUE(readEntity(again, stored));
    EXPECT_EQ(writeEntity(dataOf(again)), writeEntity(dataOf(response)));
    EXPECT_EQ(again.getPreferredTrackCombinations()->size(), 4u);
    EXPECT_EQ(again.getRuntime(), 5400u);
}

TEST(AuthorizationResponseTest, FailedStatusReadsWithoutData) {
    AuthorizationResponse response("", nullptr);
    std::string doc = document(answer());
    doc.replace(doc.find("<status>"), doc.find("</authorization>") + 16 - doc.find("<status>"),
                "<status><success>false</success><error><code>1</code><description>d</description><actionid>1"
                "</actionid></error></status>");
    ASSERT_TRUE(readEntity(response, doc));
    EXPECT_TRUE(response.getCdns()->empty());
    EXPECT_EQ(response.getMovieId(), 0u);
}

// The answer with n more video downloadables of the given URLs each, padded
// to about the size of the service's own.
std::string answerWithVideos(int n, int urlsEach) {
    std::string downloadables;
    for (int i = 0; i < n; ++i) {
        std::string urls;
        for (int u = 0; u < urlsEach; ++u)
            urls += url(1, "http://h/v-" + std::to_string(i) + "-" + std::to_string(u) +
                               std::string(static_cast<size_t>(600 / urlsEach), 'x'));
        downloadables += video("v-" + std::to_string(i), "playready-h264mpl30-dash", 500, 640, 360, urls);
    }
    std::string data = answer();
    data.insert(data.find("</videodownloadables>"), downloadables);
    return data;
}

// Answers past the device's bounds are refused, in bounded memory: a list
// past its count is refused as an unreadable one is (a track without its
// downloadables, a downloadable without its URLs, an answer without its
// locations), and content past 16 MiB before it is decoded. The lists at
// their bounds are read whole.
TEST(AuthorizationResponseTest, AnswersPastTheBoundsAreRefused) {
    std::string locations;
    for (size_t i = 0; i < limits::kLocations + 1; ++i)
        locations += "<location><locationid>L-" + std::to_string(i) +
                     "</locationid><rank>1</rank><level>0</level><weight>5</weight></location>";
    std::string manyLocations = answer();
    manyLocations.insert(manyLocations.find("</locations>"), locations);
    const int atBound = static_cast<int>(limits::kDownloadables) - 5;  // the answer has five
    struct Case {
        const char* what;
        std::string data;
        bool read;
        size_t videos;  // downloadables of the video track read
    } cases[] = {
        {"40,000 downloadables (39 MB)", answerWithVideos(40000, 1), false, 0},
        {"2,000 downloadables of 200 URLs (30 MB)", answerWithVideos(2000, 200), false, 0},
        {"10,000 downloadables (10 MB)", answerWithVideos(10000, 1), false, 0},
        {"one downloadable past the bound", answerWithVideos(atBound + 1, 1), false, 0},
        {"downloadables at the bound", answerWithVideos(atBound, 1), true, limits::kDownloadables},
        {"URLs at the bound", answerWithVideos(1, static_cast<int>(limits::kUrls)), true, 6},
        {"one URL past the bound", answerWithVideos(1, static_cast<int>(limits::kUrls) + 1), true, 5},
        {"locations past the bound", manyLocations, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string doc = document(c.data);
        test::ScopedRecordingSink log;
        AuthorizationResponse response("", nullptr);
        bool read = false;
        const test::HeapUse use = test::heapUseDuring([&] { read = readEntity(response, doc); });
        EXPECT_EQ(read, c.read);
        if (read) {
            ASSERT_EQ(response.getVideoTracks()->size(), 1u);
            EXPECT_EQ(response.getVideoTracks()->at(0).downloadables->size(), c.videos);
        } else {
            EXPECT_NE(log->joined(TRACE_ZELP).find("refused"), std::string::npos) << log->joined(TRACE_ZELP);
        }
        // The cost is counted in heap bytes, which do not vary with the
        // machine's load: before the bounds the first took 347 MB. What is
        // left is the outer document, which holds the 53 MB payload text.
        if (test::heapUseCounted()) {
            EXPECT_LT(use.peak, 160 << 20);
        }
    }
}

class AuthorizationManifestTest : public ::testing::Test {
protected:
    ZVErr build(const AuthorizationResponse::StreamLimits& limits, const std::string& data = answer()) {
        response = std::make_shared<AuthorizationResponse>("", nullptr);
        EXPECT_TRUE(readEntity(*response, document(data)));
        return AuthorizationResponse::createManifest(*response, response->getMovieId(), limits, manifest);
    }
    base::Variant json() { return test::manifestToVariant(*manifest); }
    std::vector<std::string> keys(size_t track) {
        std::vector<std::string> out;
        for (const auto& stream : manifest->tracks.at(track)->streams) out.push_back(stream->streamKey);
        return out;
    }
    std::vector<std::string> urls(size_t track, size_t stream) {
        std::vector<std::string> out;
        for (const auto& u : manifest->tracks.at(track)->streams.at(stream)->urls)
            out.push_back(u->url.str());
        return out;
    }

    test::ScopedRecordingSink log;
    std::shared_ptr<AuthorizationResponse> response;
    std::shared_ptr<ase::Manifest> manifest;
};

TEST_F(AuthorizationManifestTest, ProtectedPlaybackWithinRanges) {
    AuthorizationResponse::StreamLimits limits;
    limits.playbackType = 1;
    limits.maxWidth = 1920;
    limits.maxHeight = 1080;
    limits.minAudioBitrate = 64;
    limits.maxAudioBitrate = 96;
    ASSERT_TRUE(build(limits).ok());
    EXPECT_EQ(manifest->movieId, "77");
    // Video, audio, timed text, trick play.
    ASSERT_EQ(manifest->tracks.size(), 4u);
    EXPECT_EQ(manifest->tracks[0]->type, ase::ManifestTrack::VIDEO);
    // The clear profile is dropped for a protected playback, the 1921 wide
    // one by range, the one without a known CDN for want of URLs; the rest
    // by bitrate.
    EXPECT_EQ(keys(0), (std::vector<std::string>{"7 v-lo", "9 v-hi"}));
    // Level first, then location rank, then server rank; the CDN of an
    // unknown location falls back to the last location (level 1, rank 0)
    // and there ranks before "far" by its own rank.
    EXPECT_EQ(urls(0, 0),
              (std::vector<std::string>{"http://h/v-lo-near", "http://h/v-lo-lost", "http://h/v-lo-far"}));
    EXPECT_EQ(manifest->servers.at(3)->locationId, "L-far");
    EXPECT_TRUE(manifest->tracks[0]->streams[0]->hd);
    EXPECT_TRUE(manifest->tracks[0]->streams[0]->superhd);
    EXPECT_TRUE(manifest->tracks[0]->streams[0]->codecs.valid());
    EXPECT_EQ(manifest->tracks[0]->languageDescription, "fr-FR| fr| frx| French|");
    EXPECT_EQ(manifest->tracks[0]->kind, 3);
    EXPECT_EQ(manifest->tracks[0]->isNative, 0);
    // Only the 5.1 track reads; its 999 kbit/s stream is out of range.
    EXPECT_EQ(keys(1), (std::vector<std::string>{"24582 a-64", "24582 a-96"}));
    EXPECT_EQ(manifest->tracks[1]->kind, 4);
    EXPECT_EQ(manifest->tracks[1]->kindText, "directorscommentary");
    EXPECT_EQ(manifest->tracks[1]->defaultTimedTextTrackId, "T1");
    EXPECT_EQ(manifest->tracks[1]->streams[0]->channels, std::vector<int32_t>{6});
    EXPECT_EQ(manifest->tracks[2]->kind, 6);
    EXPECT_EQ(manifest->tracks[2]->streams[0]->hashes.at("md5"), "two");
    EXPECT_EQ(manifest->tracks[3]->trackId, "9");
    EXPECT_EQ(manifest->tracks[3]->type, ase::ManifestTrack::TRICK_PLAY);
    EXPECT_EQ(urls(3, 0), (std::vector<std::string>{"http://h/tp-near", "http://h/tp-far"}));
    EXPECT_EQ(manifest->preferredTrackCombinations,
              (std::vector<std::pair<std::string, std::string>>{
                  {"a0", ""}, {"b0", "t0"}, {"a2", "t2"}, {"a5", "t5"}}));
    const std::string lines = log->joined(TRACE_ZELP);
    for (const char* line : {"Error: location L-gone not found in authorization response for 77",
                             "Ignoring video stream, resolution 1921 x 1080 out of range 0 - 1920 x 0 - 1080",
                             "No ManifestServer for cdnId 42", "Ignoring downloadableId v-nourl - no urls",
                             "Ignoring audio stream, bitrate 999 kbps out of range 64 - 96 kbps",
                             "Audio trackId A2 unknown channels 6", "Ignoring trickPlayId 10 - no urls"})
        EXPECT_NE(lines.find(line), std::string::npos) << line;
}

TEST_F(AuthorizationManifestTest, PlaybackTypesAndEmptyResults) {
    struct Case {
        const char* what;
        int32_t playbackType;
        uint32_t maxAudio;
        std::vector<std::string> video;
        ZVErrorCode result;
        const char* line;
    };
    const Case cases[] = {
        {"clear playback keeps only the clear profile", 2, 1000, {"14 v-clear"}, ZVErr_OK, nullptr},
        {"no check", 0, 1000, {"7 v-lo", "14 v-clear", "7 v-wide", "9 v-hi"}, ZVErr_OK, nullptr},
        // Streams are sorted only once everything is built.
        {"no audio in range",
         3,
         0,
         {"9 v-hi", "7 v-lo", "14 v-clear", "7 v-wide"},
         ZVErr_MC_StreamSetIncomplete,
         "No audio tracks left after blacklisting"},
    };
    for (const Case& c : cases) {
        AuthorizationResponse::StreamLimits limits;
        limits.playbackType = c.playbackType;
        limits.maxAudioBitrate = c.maxAudio;
        EXPECT_EQ(build(limits).code(), c.result) << c.what;
        EXPECT_EQ(keys(0), c.video) << c.what;
        if (c.line) {
            EXPECT_NE(log->joined(TRACE_ZELP).find(c.line), std::string::npos) << c.what;
            // Nothing after audio is built.
            EXPECT_EQ(manifest->tracks.size(), 1u) << c.what;
        }
    }
    // Class-B video only, for a protected playback.
    std::string clearOnly = answer();
    for (const char* p : {"playready-h264mpl40-dash", "playready-h264mpl30-dash"})
        for (size_t at; (at = clearOnly.find(p)) != std::string::npos;)
            clearOnly.replace(at, strlen(p), "none-h264mpl40-dash");
    AuthorizationResponse::StreamLimits limits;
    EXPECT_EQ(build(limits, clearOnly).code(), ZVErr_MC_StreamSetIncomplete);
    EXPECT_NE(log->joined(TRACE_ZELP).find("No video tracks left after blacklisting"), std::string::npos);
}

TEST(AuthorizationRequestTest, ProfilesInTheirPlaceAndNoPayloadWithoutAContext) {
    AuthorizationRequest request(nullptr, 4294967295u, {7, 21}, {}, {0xC002});
    EXPECT_FALSE(request.allowsPlainHttp());
    EXPECT_TRUE(request.requiresRegistration());
    const auto archive = archiving::ArchiveFactory::createXmlOutputArchive(zelpNamespacePrefix());
    archive->writeRecord(request.getBody());
    // Without the attempt's context the identity and the title are not
    // written at all, and the request says it must not be sent.
    EXPECT_EQ(
        archive->getBuffer(),
        "<zelp:authorization><zelp:contentprofiles><zelp:videoprofiles><zelp:videoprofile>"
        "playready-h264mpl30-dash</zelp:videoprofile><zelp:videoprofile/></zelp:videoprofiles>"
        "<zelp:audioprofiles/><zelp:timedtextprofiles><zelp:timedtextprofile>dfxp-ls-sdh"
        "</zelp:timedtextprofile></zelp:timedtextprofiles></zelp:contentprofiles></zelp:authorization>");
    EXPECT_FALSE(request.getBody().writeError().ok());
    const auto inner = archiving::ArchiveFactory::createXmlOutputArchive(zelpNamespacePrefix());
    inner->writeRecord(request.getBody().authorizationData);
    EXPECT_EQ(
        inner->getBuffer(),
        "<zelp:authorizationdata><zelp:quorvexidpair><zelp:quorvexid/></zelp:quorvexidpair><zelp:movieid>"
        "4294967295</zelp:movieid></zelp:authorizationdata>");
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
