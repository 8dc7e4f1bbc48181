// Authorisation end to end: the store harness registers and authorises the
// titles of a catalogue at the python control server, which answers from
// the catalogue (XML written from the wire format, encrypted for the
// account); each manifest must equal what an independent python model
// computes from the same catalogue, and every manifest URL must answer at
// nginx. Edge entries of the catalogue give their outcome and log line; the
// stored form of an answer is decoded by python.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlServerTest.h"
#include "TestPaths.h"

namespace quorvex {
namespace {

const std::string kCatalogue = quorvex::test::sourcePath("tests/data/authorize_catalogue.json");
const std::string kModel = quorvex::test::sourcePath("tests/e2e/manifest_model.py");
const char kVideo[] = "0:1920x0:1080";
const char kAudio[] = "64:640";

class AuthorizeTest : public test::ControlServerTest {
protected:
    void SetUp() override {
        ControlServerTest::SetUp();
        provisionPsk();
        EXPECT_EQ(peer(R"({"op": "account", "quorvexid": "QID-7", "securequorvexid": "SQID-7"})"),
                  R"({"ok": true})");
        ASSERT_TRUE(
            nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"), {"--size", "4096"}));
        media = "http://127.0.0.1:" + std::to_string(nginx.port());
        const base::Variant loaded = json(peer(std::string(R"({"op": "catalogue", "path": ")") + kCatalogue +
                                               R"(", "media": ")" + media + "\"}"));
        ASSERT_TRUE(loaded["ok"].boolValue());
    }

    std::string authorize(uint32_t movie) {
        return "authorize " + std::to_string(movie) + " --playback-type 1 --video " + kVideo + " --audio " +
               kAudio + " --stored " + stored(movie) + "\nlog ZELP\n";
    }
    std::string stored(uint32_t movie) { return dir.path() + "/stored-" + std::to_string(movie) + ".xml"; }
    // Registers, then authorises each title: per title its reply and the
    // ZELP log lines that came with it.
    std::vector<std::pair<std::string, std::string>> authorizeAll(const std::vector<uint32_t>& movies) {
        std::string commands =
            "zelp-url " + url + "\naccount-create\naccount-select 1\nzelp-register QID-7 SQID-7\n";
        for (uint32_t movie : movies) commands += authorize(movie);
        const Lines replies = run(commands);
        std::vector<std::pair<std::string, std::string>> out;
        EXPECT_EQ(replies.size(), 4 + 2 * movies.size());
        if (replies.size() != 4 + 2 * movies.size()) return out;
        EXPECT_EQ(replies[3], "ok");
        size_t seen = 0;
        for (size_t i = 0; i < movies.size(); ++i) {
            const std::string& log = replies[5 + 2 * i];
            out.emplace_back(replies[4 + 2 * i], log.substr(std::min(seen, log.size())));
            seen = log.size();
        }
        return out;
    }
    std::string model(uint32_t movie) {
        const test::CommandResult result = test::runCommand(
            {ZV_PYTHON3, kModel, kCatalogue, media, std::to_string(movie), "1", kVideo, kAudio});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }

    test::PeerProcess nginx;
    std::string media;
};

// Every URL of the manifest answers at nginx.
void expectUrlsAnswer(const base::Variant& manifest) {
    for (const base::Variant& track : manifest["tracks"].array())
        for (const base::Variant& stream : track["streams"].array())
            for (const base::Variant& url : stream["urls"].array()) {
                const test::CommandResult fetched = test::runCommand(
                    {"curl", "-sf", "-o", "/dev/null", "-w", "%{http_code}", url["url"].stringValue()});
                EXPECT_EQ(fetched.output, "200") << url["url"].stringValue();
            }
}

TEST_F(AuthorizeTest, ManifestsEqualTheModelAndTheirUrlsAnswer) {
    const std::vector<uint32_t> movies = {80001, 80002};
    const auto results = authorizeAll(movies);
    ASSERT_EQ(results.size(), movies.size());
    for (size_t i = 0; i < movies.size(); ++i) {
        const std::string& reply = results[i].first;
        ASSERT_EQ(reply.compare(0, 3, "ok "), 0) << movies[i] << ": " << reply;
        const base::Variant manifest = json(reply.substr(3));
        EXPECT_EQ(manifest.toString(true), json(model(movies[i])).toString(true)) << movies[i];
        expectUrlsAnswer(manifest);
    }

    // The request: body order, and identity, parameters and title only in
    // the encrypted payload.
    size_t authorizations = 0;
    for (const base::Variant& entry : exchanges()) {
        if (entry["name"].stringValue() != "authorization") continue;
        ++authorizations;
        EXPECT_TRUE(entry["error"].isNull()) << entry["error"].toString();
        EXPECT_EQ(entry["scheme"].stringValue(), "https");
        const base::Variant& logged = entry["authorization"];
        EXPECT_EQ(logged["body"].toString(), R"(["payload","appid","sessionid","contentprofiles"])");
        EXPECT_EQ(logged["inner"].toString(), R"(["quorvexidpair","movieid"])");
        EXPECT_EQ(logged["quorvexid"].stringValue(), "QID-7");
        EXPECT_EQ(logged["profiles"]["video"].array().size(), 20u);
        EXPECT_EQ(logged["profiles"]["timedtext"].toString(), R"(["simplesdh","dfxp-ls-sdh"])");
        const std::string document = entry["document"].stringValue();
        for (const char* inside : {"quorvexidpair", "QID-7", "movieid"})
            EXPECT_EQ(document.find(inside), std::string::npos) << inside;
    }
    EXPECT_EQ(authorizations, movies.size());

    // The stored form, decoded by python, holds the catalogue's answer, its
    // movie ticket in clear.
    for (uint32_t movie : movies) {
        const test::CommandResult decoded = test::runCommand(
            {ZV_PYTHON3, "-c",
             "import sys, json, base64, gzip, xml.etree.ElementTree as E\n"
             "root = E.parse(sys.argv[1]).getroot()\n"
             "p = root.find('result/authorization/payload')\n"
             "assert p.get('encrypted') == 'false' and p.get('compressed') == 'true'\n"
             "d = E.fromstring(gzip.decompress(base64.b64decode(p.text)))\n"
             "m = next(m for m in json.load(open(sys.argv[2]))['movies'] if m['id'] == int(sys.argv[3]))\n"
             "assert d.get('movie_id') == sys.argv[3]\n"
             "assert d.findtext('mticket') == m['mticket']['text'], d.findtext('mticket')\n"
             "assert d.find('mticket').get('expiration') == str(m['mticket']['expiration'])\n"
             "assert int(d.findtext('runtime')) == m['runtime']\n"
             "assert [int(c.findtext('cdnid')) for c in d.find('cdns')] == [c['id'] for c in m['cdns']]\n"
             "assert [l.findtext('locationid') for l in d.find('locations')] == [l['id'] for l in "
             "m['locations']]\n"
             "ids = [v.findtext('downloadableid') for t in d.find('videotracks') for v in "
             "t.find('videodownloadables')]\n"
             "assert ids == [v['id'] for t in m['video'] for v in t['downloadables']], ids\n"
             "print('same')\n",
             stored(movie), kCatalogue, std::to_string(movie)});
        EXPECT_EQ(decoded.output, "same\n") << movie << decoded.output;
    }
}

// The edge entries of the catalogue: outcome and log line each.
TEST_F(AuthorizeTest, EdgeEntriesTable) {
    struct Case {
        uint32_t movie;
        const char* outcome;  // the reply's beginning
        const char* line;     // a ZELP log line of that title
    };
    const Case cases[] = {
        {90001, "error", "Failed to parse response"},
        {90002, "ok ", "Error: location L-nowhere not found in authorization response for 90002"},
        {90003, "ok ", "No ManifestServer for cdnId 77"},
        {90004, "ok ", "Audio trackId A-six unknown channels 6"},
        {10, "ok {\"movieId\":\"10\"", ""},
        {16, "ok {\"movieId\":\"0\"", "movie_id 0x10 is not a decimal number"},
        {90005, "ok ", "Ignoring video stream, resolution 1921 x 1080 out of range 0 - 1920 x 0 - 1080"},
        {90006, "error", "No video tracks left after blacklisting"},
        {90007, "error", "Failed to parse response"},
        {90008, "error", "Failed to parse response"},
    };
    std::vector<uint32_t> movies;
    for (const Case& c : cases) movies.push_back(c.movie);
    const auto results = authorizeAll(movies);
    ASSERT_EQ(results.size(), movies.size());
    for (size_t i = 0; i < movies.size(); ++i) {
        const Case& c = cases[i];
        const std::string& reply = results[i].first;
        EXPECT_EQ(reply.compare(0, strlen(c.outcome), c.outcome), 0)
            << c.movie << ": " << reply.substr(0, 200);
        EXPECT_NE(results[i].second.find(c.line), std::string::npos) << c.movie << ": " << results[i].second;
        if (reply.compare(0, 3, "ok ") == 0)
            EXPECT_EQ(json(reply.substr(3)).toString(true), json(model(c.movie)).toString(true)) << c.movie;
        else
            EXPECT_NE(model(c.movie).find("\"error\""), std::string::npos) << c.movie;
    }
}

}  // namespace
}  // namespace quorvex
