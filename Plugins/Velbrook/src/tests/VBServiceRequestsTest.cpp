#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include "BrastlePeer.h"
#include "ProcessRunner.h"
#include "VBService.h"
#include "VBServiceCMD.h"
#include "WaitFor.h"

namespace velbrooktest {
namespace {

namespace test = quorvex::test;
const W::WContentProvider kProvider("Velbrook", W::SERVICE_VELBROOK);

// HMAC-SHA256, Base64 and percent-encoding by python's own modules.
const char kSignatureOracle[] = R"(
import base64, hashlib, hmac, sys, urllib.parse
for line in sys.stdin.read().splitlines():
    key, data = (bytes.fromhex(part) for part in line.split(" "))
    digest = base64.b64encode(hmac.new(key, data, hashlib.sha256).digest()).decode()
    print(urllib.parse.quote(digest, safe="-._~"))
)";

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += std::string{digits[c >> 4], digits[c & 15]};
    return out;
}

TEST(VBServiceSigningTest, SignaturesAgreeWithAnIndependentHmac) {
    W::VBService service("Velbrook", kProvider);
    const std::pair<std::string, std::string> cases[] = {
        {"secret", "/openapi/service/velbrook/authVB_AUTH_V1appdtvtokenuserThu, 1 Jan 2026 0:0:0 GMT"},
        {"", "an empty key still signs"},
        {std::string(200, 'k'), "a key longer than the hash block"},
        {std::string("\0\xff\x80 key", 7), std::string("\0binary\xfe", 8)},
        {"k", ""},
    };
    std::string input;
    for (const auto& c : cases) input += hex(c.first) + " " + hex(c.second) + "\n";
    const test::CommandResult oracle = test::runPython(kSignatureOracle, input);
    ASSERT_EQ(oracle.exitCode, 0);
    std::istringstream expected(oracle.output);
    for (const auto& c : cases) {
        std::string signature, want;
        std::getline(expected, want);
        ASSERT_EQ(service.getAPISignature(c.first, c.second, signature), 0);
        EXPECT_EQ(signature, want) << c.second;
        // 44 characters of Base64; "+", "/" and "=" each as three escaped ones.
        size_t escapes = 0;
        for (char ch : signature) escapes += ch == '%';
        EXPECT_EQ(signature.size() - 2 * escapes, 44u);
        EXPECT_EQ(signature.find_first_of("+/="), std::string::npos);
    }
}

TEST(VBServiceSigningTest, DateTextsHaveNoLeadingZeros) {
    const std::pair<time_t, const char*> cases[] = {
        {1767225600, "Thu, 1 Jan 2026 0:0:0 GMT"},      // new year's midnight
        {1772953389, "Sun, 8 Mar 2026 7:3:9 GMT"},      // a Sunday, 07:03:09
        {1767225599, "Wed, 31 Dec 2025 23:59:59 GMT"},  // the month follows the month
        {951782400, "Tue, 29 Feb 2000 0:0:0 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(W::VBService::formatGMTTime(c.first), c.second);
    const std::string now = W::VBService::getGMTTime();
    EXPECT_EQ(now.substr(now.size() - 4), " GMT");
}

TEST(VBServiceSigningTest, TextHelpers) {
    EXPECT_EQ(W::VBService::escape("Trip & Co=1"), "Trip%20%26%20Co%3D1");
    EXPECT_EQ(W::VBService::escape("a-b.c_d~e,f/g"), "a-b.c_d~e%2Cf%2Fg");
    EXPECT_EQ(W::VBService::escape(""), "");
    EXPECT_EQ(W::VBService::int2str(4294967295u), "4294967295");
    std::string spaced = "a b  c";
    EXPECT_EQ(W::VBService::space2Char(spaced), "a+b++c");
    EXPECT_EQ(spaced, "a+b++c");
    std::string empty;
    EXPECT_EQ(W::VBService::space2Char(empty), "");
    const std::pair<const char*, const char*> errors[] = {
        {"Code=1\nError=bad token\nMore=1", "bad token"},
        {"Error=at the end", "at the end"},
        {"Error=\nsecond line", "\nsecond line"},
        {"no marker", ""},
    };
    for (const auto& c : errors) EXPECT_EQ(W::VBService::extractErrorString(std::string(c.first)), c.second);
}

TEST(VBServiceSigningTest, TheAuthorizationValueCarriesTheSevenParametersInOrder) {
    W::VBService service("Velbrook", kProvider);
    W::VBHeaders headers;
    ASSERT_EQ(
        service.signHeaders("/openapi/service/velbrook/me/group.list", "app", "tok", "dev", "sec", headers),
        0);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers.begin()->first, "Authorization");
    const std::string date = headers["DATE"];
    std::string signature;
    ASSERT_EQ(service.getAPISignature(
                  "sec", "/openapi/service/velbrook/me/group.listVB_AUTH_V1appdtvtokuser" + date, signature),
              0);
    EXPECT_EQ(headers["Authorization"],
              " auth_identifier=\"VB_AUTH_V1\", app_id=\"app\", app_type=\"dtv\", "
              "token=\"tok\", token_type=\"user\", duid=\"dev\", signature=\"" +
                  signature + "\"");
}

// Completions of the builders' requests, and the commands released.
struct Outcomes {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, std::string>> completions;  // status, payload
    std::vector<W::VBServiceCMD*> released;

    static Outcomes& get() {
        static Outcomes outcomes;
        return outcomes;
    }
    static uint64_t completion(W::SESSION_STATUS status, const W::HttpResponse& response, W::VBServiceCMD*,
                               uint64_t reference) {
        Outcomes& self = get();
        std::lock_guard<std::mutex> hold(self.lock);
        self.completions.emplace_back(
            status, std::to_string(response.getHttpResponseCode()) + " " + response.getPayload());
        self.changed.notify_all();
        return reference;
    }
    static void release(W::VBServiceCMD* command, void*) {
        Outcomes& self = get();
        {
            std::lock_guard<std::mutex> hold(self.lock);
            self.released.push_back(command);
        }
        delete command;
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return completions.size() >= count; });
    }
    void clear() {
        std::lock_guard<std::mutex> hold(lock);
        completions.clear();
        released.clear();
    }
};

class VBServiceBuildersTest : public brastletest::PeerSuite {
protected:
    void SetUp() override {
        brastletest::PeerSuite::SetUp();
        outcomes.clear();
        service->setCommandRelease(&Outcomes::release, nullptr);
        s_peer->peer().command(R"({"op": "clear"})");
    }
    void TearDown() override {
        if (s_peer) s_peer->peer().command(R"({"op": "release"})");
    }
    W::VBServiceCMD* command(unsigned key = 7) {
        auto* made = new W::GroupListRetrievalCMD(kProvider);
        made->setCMDKey(key);
        return made;
    }
    std::string log() { return s_peer->peer().command(R"({"op": "log"})"); }

    Outcomes& outcomes = Outcomes::get();
    std::unique_ptr<W::VBService> service = std::make_unique<W::VBService>("Velbrook", kProvider);
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(VBServiceBuildersTest, QueuedRequestsCompleteAndAreCleaned) {
    const W::VBHeaders headers{{"DATE", "d"}, {"Authorization", " a=\"1\""}, {"appToken", "t"}};
    uint64_t get = 0, post = 0;
    W::VBServiceCMD* first = command();
    ASSERT_EQ(service->getDataRequest(s_peer->https("/pattern?size=3"), headers, "", first, get,
                                      &Outcomes::completion),
              0);
    ASSERT_EQ(service->postDataRequest(s_peer->https("/form"), headers, "group_name=x", command(8), post,
                                       &Outcomes::completion),
              0);
    EXPECT_EQ(get, 1u);
    EXPECT_EQ(post, 2u);
    ASSERT_TRUE(outcomes.waitFor(2));
    ASSERT_TRUE(test::waitFor([&] {
        std::lock_guard<std::mutex> hold(outcomes.lock);
        return outcomes.released.size() == 2;
    }));
    EXPECT_EQ(service->getReferenceID(nullptr), 0u);
    EXPECT_EQ(service->setCancelStatus(get), -9);
    const std::string seen = log();
    EXPECT_TRUE(contains(seen, R"("body": "group_name=x")")) << seen;
    // In byte order of the names: Authorization, DATE, appToken.
    const size_t authorization = seen.find("\"Authorization\""), date = seen.find("\"DATE\""),
                 token = seen.find("\"appToken\"");
    EXPECT_LT(authorization, date);
    EXPECT_LT(date, token);
    EXPECT_NE(token, std::string::npos) << seen;
}

TEST_F(VBServiceBuildersTest, AFilePostIsOnePartWithTheFormsNameAndType) {
    const std::string file = s_peer->dir().write("photo.jpg", std::string(5000, 'p'));
    uint64_t reference = 0;
    ASSERT_EQ(service->postDataRequest(s_peer->https("/upload"), W::VBHeaders{{"DATE", "d"}},
                                       {{"filename", "image/jpeg"}}, command(12), file, reference,
                                       &Outcomes::completion),
              0);
    ASSERT_TRUE(outcomes.waitFor(1));
    const std::string seen = log();
    EXPECT_TRUE(
        contains(seen, R"(Content-Disposition: form-data; name=\"filename\"; filename=\"photo.jpg\")"))
        << seen;
    EXPECT_TRUE(contains(seen, "Content-Type: image/jpeg")) << seen;
    EXPECT_TRUE(contains(seen, std::string(5000, 'p'))) << seen.size();
}

TEST_F(VBServiceBuildersTest, BuildersRefuseMissingFilesAndReleaseTheCommand) {
    uint64_t reference = 99;
    W::VBServiceCMD* refused = command(22);
    EXPECT_EQ(
        service->retrieveFData(s_peer->https("/status/200"), refused, "", reference, &Outcomes::completion),
        -1);
    EXPECT_EQ(reference, 0u);
    W::VBServiceCMD* noFile = command(12);
    EXPECT_EQ(service->postDataRequest(s_peer->https("/upload"), W::VBHeaders(), {{"filename", "image/jpeg"}},
                                       noFile, "", reference, &Outcomes::completion),
              -1);
    EXPECT_EQ(outcomes.released, (std::vector<W::VBServiceCMD*>{refused, noFile}));
    EXPECT_EQ(log(), R"({"log": []})");

    // The answer goes to the file.
    const std::string target = s_peer->dir().path() + "/got.bin";
    ASSERT_EQ(service->retrieveFData(s_peer->https("/pattern?size=600"), command(22), target, reference,
                                     &Outcomes::completion),
              0);
    ASSERT_TRUE(outcomes.waitFor(1));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()).size(), 600u);
}

TEST_F(VBServiceBuildersTest, SynchronousBuildersCopyTheAnswerOrMapTheFailure) {
    W::HttpResponse response;
    ASSERT_EQ(service->retrieveFData(s_peer->https("/pattern?size=4"), "", response), 0);
    EXPECT_EQ(response.getHttpResponseCode(), 200);
    EXPECT_EQ(response.getPayload(), std::string("\0\1\2\3", 4));
    ASSERT_EQ(service->postFData(s_peer->https("/status/404"), W::VBHeaders{{"DATE", "x"}}, "a=b", response),
              0);
    EXPECT_EQ(response.getHttpResponseCode(), 404);
    response.setPayload("untouched");
    EXPECT_EQ(service->retrieveFData("https://127.0.0.1:1/", "", response), -200);
    EXPECT_EQ(service->postFData("ftp://127.0.0.1/", W::VBHeaders(), "", response), -1);
    EXPECT_EQ(response.getPayload(), "untouched");
}

TEST_F(VBServiceBuildersTest, DestroyingTheServiceWithRequestsInFlightFreesEachCommandOnce) {
    std::vector<W::VBServiceCMD*> issued;
    for (int i = 0; i < 3; ++i) {
        uint64_t reference = 0;
        issued.push_back(command(7));
        ASSERT_EQ(service->getDataRequest(s_peer->https("/hold"), W::VBHeaders(), "", issued.back(),
                                          reference, &Outcomes::completion),
                  0);
    }
    ASSERT_TRUE(
        test::waitFor([&] { return s_peer->peer().command(R"({"op": "held"})") == R"({"held": 3})"; }));
    service.reset();
    EXPECT_EQ(outcomes.released.size(), 3u);
    for (W::VBServiceCMD* command : issued)
        EXPECT_EQ(std::count(outcomes.released.begin(), outcomes.released.end(), command), 1);
    // Released answers find no completion to run.
    s_peer->peer().command(R"({"op": "release"})");
    W::HttpRequest probe(W::HTTP_GET, s_peer->https("/status/200"), W::HttpHeader(), "");
    EXPECT_EQ(probe.execute(), 0);
    EXPECT_TRUE(outcomes.completions.empty());
}

}  // namespace
}  // namespace velbrooktest
