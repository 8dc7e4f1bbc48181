#ifndef PAYDOCK_TESTS_BILLINGTESTWORLD_H
#define PAYDOCK_TESTS_BILLINGTESTWORLD_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "BillingEvents.h"
#include "BillingJson.h"
#include "BillingSettings.h"
#include "CBillingTxn.h"
#include "CEmpEngineBase.h"
#include "CEmpTaskBillingEx.h"
#include "PCTask.h"
#include "PeerProcess.h"
#include "ProcessRunner.h"
#include "QZRMain.h"
#include "TestCertificates.h"
#include "TestPaths.h"
#include "WaitFor.h"

// What the billing tests share: the private namespaces they run in
// (tests/support/with-private-namespaces), host names and settings at the
// module's fixed paths, and the time peers.
namespace billingtest {

// The names the module's settings give, and where the peers listen.
constexpr const char* kWebTime1 = "www1.time.test";
constexpr const char* kWebTime1Address = "127.0.0.2";
constexpr const char* kWebTime2 = "www2.time.test";
constexpr const char* kWebTime2Address = "127.0.0.4";
constexpr const char* kNtp = "ntp.time.test";
constexpr const char* kNtpAddress = "127.0.0.3";
constexpr const char* kGateway = "gateway.billing.test";

inline bool inPrivateNamespaces() {
    const char* flag = std::getenv("ZV_PRIVATE_NAMESPACES");
    return flag && std::string(flag) == "1";
}

#define BILLING_REQUIRE_NAMESPACES()                                                               \
    do {                                                                                           \
        if (!::billingtest::inPrivateNamespaces())                                                 \
            GTEST_SKIP() << "needs the private namespaces of with-private-namespaces (root only)"; \
    } while (0)

inline bool longTests() {
    const char* flag = std::getenv("ZV_LONG_TESTS");
    return flag && std::string(flag) == "1";
}

inline void addHost(const std::string& name, const std::string& address) {
    std::ofstream("/etc/hosts", std::ios::app) << address << " " << name << "\n";
}

inline void makeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        ::mkdir(path.substr(0, at).c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
}

// Writes a file at a fixed path, folders made, with the mode given.
inline void writeFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
    makeFolders(path.substr(0, path.rfind('/')));
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    ::chmod(path.c_str(), mode);
}

// The settings file with the standard time servers and these further
// fields (an empty value leaves a field out).
inline void writeSettings(const std::map<std::string, std::string>& fields = {}) {
    Json::Value root(Json::objectValue);
    root["timeWebServer1"] = kWebTime1;
    root["timeWebServer2"] = kWebTime2;
    root["timeNtpServer"] = kNtp;
    for (const auto& field : fields) {
        if (field.second.empty())
            root.removeMember(field.first);
        else
            root[field.first] = field.second;
    }
    writeFile(qox::BillingSettings::FILE, qox::BillingJson::styled(root), 0600);
}

// Host names of the time servers, once per process.
inline void addTimeHosts() {
    static bool added = false;
    if (added) return;
    added = true;
    addHost(kWebTime1, kWebTime1Address);
    addHost(kWebTime2, kWebTime2Address);
    addHost(kNtp, kNtpAddress);
}

// tests/peers/time_sources.py on the standard addresses: both web servers
// and the NTP server, or only those asked for.
class TimeSources {
public:
    bool start(bool web = true, bool ntp = true) {
        std::vector<std::string> args;
        if (web) args.insert(args.end(), {"--http", kWebTime1Address, "--http", kWebTime2Address});
        if (ntp) args.insert(args.end(), {"--ntp", kNtpAddress});
        return m_peer.startPython(quorvex::test::sourcePath("tests/peers/time_sources.py"), args);
    }
    // One command; its answer line.
    std::string command(const Json::Value& command, int timeoutMs = 10000) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return m_peer.command(Json::writeString(writer, command), timeoutMs);
    }
    bool web(const std::string& address, const Json::Value& behaviour) {
        Json::Value c;
        c["op"] = "http";
        c["address"] = address;
        c["behaviour"] = behaviour;
        return command(c) == "{\"ok\": true}";
    }
    bool ntp(const Json::Value& behaviour) {
        Json::Value c;
        c["op"] = "ntp";
        c["behaviour"] = behaviour;
        return command(c) == "{\"ok\": true}";
    }
    // How many requests of the kind ("http", "ntp") have come.
    int seen(const std::string& kind) {
        Json::Value c;
        c["op"] = "wait";
        c["kind"] = kind;
        c["count"] = 0;
        Json::Value answer;
        return qox::BillingJson::parse(command(c), answer) ? answer["count"].asInt() : -1;
    }

private:
    quorvex::test::PeerProcess m_peer;
};

// Behaviours of the time peers.
inline Json::Value dateLines(std::initializer_list<const char*> lines) {
    Json::Value behaviour;
    for (const char* line : lines) behaviour["lines"].append(line);
    return behaviour;
}

inline Json::Value offset(long long seconds) {
    Json::Value behaviour;
    behaviour["offset"] = Json::Int64(seconds);
    return behaviour;
}

// The serial number of the provider's encryption certificate.
constexpr const char* kProviderSerial = "1122334455667788";

// The provider's RSA-2048 encryption certificate, made by a test authority.
inline quorvex::test::TestCertificate providerCertificate(quorvex::test::TestCa& ca,
                                                          const std::string& stem = "provider") {
    quorvex::test::TestCa::Leaf leaf;
    leaf.commonName = "Payment Provider Encryption";
    leaf.rsaBits = 2048;
    leaf.serialHex = kProviderSerial;
    leaf.extendedKeyUsage = "";
    return ca.issue(stem, leaf);
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the gateway finds in a password envelope or SecData text
// (tests/peers/billing_gateway.py as a tool); a null value when it cannot
// open it.
inline Json::Value openWithGateway(const std::string& option, const std::string& argument,
                                   const std::string& text) {
    const quorvex::test::CommandResult result = quorvex::test::runCommand(
        {ZV_PYTHON3, quorvex::test::sourcePath("tests/peers/billing_gateway.py"), option, argument}, text);
    Json::Value opened;
    if (result.exitCode != 0 || !qox::BillingJson::parse(result.output, opened)) return Json::Value();
    return opened;
}

// The platform library's services, once per process.
inline void startPlatform() {
    static std::once_flag once;
    std::call_once(once, [] { QZR_Initialize(); });
}

// A task that keeps the events it receives: result events with their status
// and body (released as the billing task would), and the rest by type.
class ResultTask : public PCTask {
public:
    struct Seen {
        unsigned long type;
        unsigned long param1;
        long param2;
        long status;
        std::string body;
        bool hasBody;
    };

    int t_OnEvent(const PTEvent* event) override {
        if (event->type <= EVENT_CLEAR_QUEUE) return PCTask::t_OnEvent(event);
        const bool result = event->type != 0x2000d;
        const char* body = result ? reinterpret_cast<const char*>(event->param4) : nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_seen.push_back({event->type, event->param1, event->param2, result ? event->param3 : 0,
                          body ? body : "", body != nullptr});
        delete[] body;
        m_changed.notify_all();
        return 1;
    }
    bool waitSeen(size_t count, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_seen.size() >= count; });
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }
    void stop() {
        PTEvent exit{};
        exit.handler = this;
        exit.type = EVENT_EXIT;
        PCTask::Send(&exit, false, true);
        Destroy();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

// The framework events an engine sends, in order.
class AppEvents {
public:
    struct Event {
        int type;
        std::string a, b;
        bool operator==(const Event& other) const {
            return type == other.type && a == other.a && b == other.b;
        }
    };

    void attach(qox::CEmpEngineBase& engine) {
        engine.setEventSink([this](int type, const std::string& a, const std::string& b) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({type, a, b});
            m_changed.notify_all();
        });
    }
    bool wait(size_t count, int timeoutMs = 30000) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_events.size() >= count; });
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

inline std::ostream& operator<<(std::ostream& out, const AppEvents::Event& event) {
    return out << std::hex << "0x" << event.type << std::dec << " [" << event.a << "] [" << event.b << "]";
}

// Runs call on the billing task's thread, as the task's own direct calls
// do, and returns once it ran there.
inline bool onTask(qox::CEmpTaskBillingEx& task, const std::function<void()>& call) {
    PTEvent event{};
    event.handler = &task;
    event.type = qox::CEmpTaskBillingEx::EVENT_APP_BILLING_CALL;
    event.param1 = reinterpret_cast<unsigned long>(&call);
    return PCTask::Send(&event, true, true) == 1;
}

// Waits until the current transaction holds an access token and runs no
// request (the token request answered and reaped).
inline bool waitForToken(qox::CEmpTaskBillingEx& task, std::string& token) {
    return quorvex::test::waitFor([&] {
        bool idle = false;
        onTask(task, [&] {
            idle = task.m_cTxn && !task.m_cTxn->m_strAToken.empty() && !task.m_cTxn->m_pTxnThread;
            if (idle) token = task.m_cTxn->m_strAToken;
        });
        return idle;
    });
}

// Payment details and the styled body of their purchase, as the gateway
// reads it, for a transaction with the test's device values, session S1/D1
// and this access token.
constexpr const char* kPaymentDetails =
    R"({"OrderID":"O-7","OrderTitle":"Gold","OrderCurrencyID":"EUR","OrderTotal":"4.99",)"
    R"("OrderCustomID":"C9","OrderItemID":"I3","ItemDetails":[{"name":"gold","qty":"1"}]})";

inline std::string goldenPurchase(const std::string& token) {
    return R"({
   "AToken" : ")" +
           token + R"(",
   "AppID" : "app.1",
   "CountryCode" : "US",
   "DUID" : "DUID12345678",
   "GUID" : "G",
   "Lang" : "en",
   "PG" : "PP",
   "PaymentDetails" : {
      "ItemDetails" : [
         {
            "name" : "gold",
            "qty" : "1"
         }
      ],
      "OrderCurrencyID" : "EUR",
      "OrderCustomID" : "C9",
      "OrderID" : "O-7",
      "OrderItemID" : "I3",
      "OrderTitle" : "Gold",
      "OrderTotal" : "4.99"
   },
   "STORE_ID" : "1",
   "STORE_PROD_CODE" : "1",
   "SessionData" : "D1",
   "SessionID" : "S1",
   "UID" : "U"
}
)";
}

constexpr const char* kPassphrase = "Secret7";
constexpr const char* kClientName = "paydock-client";
constexpr const char* kSecret = "0123456789abcdef0123456789ABCDEF";
constexpr const char* kAppKey = "K0123456789abcdef0123456789abcde";
constexpr const char* kGatewayUrl = "https://gateway.billing.test";
// Names for the transport's failures: one nothing listens on, one whose
// packets are dropped.
constexpr const char* kRefusing = "refused.billing.test";
constexpr const char* kBlackHole = "blackhole.billing.test";
constexpr const char* kBlackHoleAddress = "127.0.0.9";

// The gateway's world: a test authority with the gateway's certificate for
// kGateway, the module's client certificate (key under kPassphrase) and the
// provider's encryption certificate at the module's fixed paths, the
// settings, host names, and tests/peers/billing_gateway.py on port 443.
class GatewayWorld {
public:
    bool prepare() {
        addTimeHosts();
        addHost(kGateway, "127.0.0.1");
        addHost(kRefusing, "127.0.0.5");
        addHost(kBlackHole, kBlackHoleAddress);
        server = ca.issueServer(kGateway);
        quorvex::test::TestCa::Leaf leaf;
        leaf.commonName = kClientName;
        leaf.extendedKeyUsage = "clientAuth";
        leaf.keyPassphrase = kPassphrase;
        client = ca.issue("client", leaf);
        provider = providerCertificate(ca);
        if (!server.valid() || !client.valid() || !provider.valid()) return false;
        writeFile("/mtd_cmmlib/PardoMix/lib/cert/ca.pem", ca.certificate().certificatePem);
        writeFile("/mtd_down/doro/paydock/bgclient.crt", client.certificatePem);
        writeFile("/mtd_down/doro/paydock/bgclient.key", client.keyPem, 0600);
        writeFile("/mtd_down/doro/paydock/billing.crt", provider.certificatePem);
        writeFile("/mtd_down/doro/paydock/billing2.crt", provider.certificatePem);
        writeSettings({{"keyPassphrase", kPassphrase},
                       {"sandboxUrl", kGatewayUrl},
                       {"productionUrl", kGatewayUrl},
                       {"productionUrl2", std::string(kGatewayUrl) + "/second"},
                       {"sandboxTokenKey", kAppKey},
                       {"sandboxTokenSecret", kSecret},
                       {"productionTokenKey1", "P1KEY"},
                       {"productionTokenSecret1", "P1SECRET0123456789abcdef01234567"},
                       {"productionTokenKey2", "P2KEY"},
                       {"productionTokenSecret2", "P2SECRET0123456789abcdef01234567"}});
        return true;
    }
    // The gateway with this certificate (the authority's own by default).
    bool start(const quorvex::test::TestCertificate* certificate = nullptr) {
        const quorvex::test::TestCertificate& used = certificate ? *certificate : server;
        return gateway.startPython(
            quorvex::test::sourcePath("tests/peers/billing_gateway.py"),
            {"--cert", used.certificatePath, "--key", used.keyPath, "--client-ca",
             ca.certificate().certificatePath, "--client-cn", kClientName, "--provider-key", provider.keyPath,
             "--app-secret", kSecret, "--port", "443"});
    }
    Json::Value command(const Json::Value& command) {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        Json::Value answer;
        qox::BillingJson::parse(gateway.command(Json::writeString(writer, command)), answer);
        return answer;
    }
    bool script(const std::string& path, const Json::Value& answers) {
        Json::Value c;
        c["op"] = "script";
        c["path"] = path;
        c["answers"] = answers;
        return command(c)["ok"].asBool();
    }
    // The requests the gateway has seen.
    Json::Value requests() {
        Json::Value c;
        c["op"] = "log";
        return command(c)["requests"];
    }
    void clear() {
        Json::Value c;
        c["op"] = "clear";
        command(c);
    }

    quorvex::test::TestCa ca;
    quorvex::test::TestCertificate server, client, provider;
    quorvex::test::PeerProcess gateway;
};

// Tests against one gateway peer per suite, with a task for the results.
class GatewaySuite : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!inPrivateNamespaces()) return;
        startPlatform();
        world = new GatewayWorld();
        prepared = world->prepare() && world->start();
    }
    static void TearDownTestSuite() {
        delete world;
        world = nullptr;
    }
    void SetUp() override {
        BILLING_REQUIRE_NAMESPACES();
        ASSERT_TRUE(prepared);
        world->clear();
        ASSERT_EQ(1, task.Create("Results", 1000, 8192));
        taskCreated = true;
    }
    void TearDown() override {
        if (taskCreated) task.stop();
    }

    inline static GatewayWorld* world = nullptr;
    inline static bool prepared = false;
    ResultTask task;
    bool taskCreated = false;
};

// The transaction base with requests of no kind: the REST machinery alone.
class RestTxn : public qox::CBillingTxn {
public:
    int CheckAuth(CBillingUser*, int, void*) override { return 0; }
    int CheckAuthRsp(CBillingRsp*, int, const char*) override { return 0; }
    int GetAgreement(std::string, void*) override { return 0; }
    int GetAgreementRsp(CBillingRsp*, int, const char*) override { return 0; }
    int GetAuth(CBillingUser*, int, void*) override { return 0; }
    int GetAuthRsp(CBillingRsp*, int, const char*) override { return 0; }
    int Purchase(CBillingItem*, int, void*) override { return 0; }
    int PurchaseRsp(CBillingRsp*, int, const char*) override { return 0; }
    int CancelBA(CBillingUser*, void*) override { return 0; }
    int CancelBARsp(CBillingRsp*, int, const char*) override { return 0; }
    bool GetPaymentDetails(CBillingItem*, std::string) override { return false; }
};

// The engine the results name (never called).
inline qox::CEmpEngineBase* const kEngine = reinterpret_cast<qox::CEmpEngineBase*>(0x5150);

// Requests through a real REST thread to the gateway peer.
class BillingRestTest : public GatewaySuite {
protected:
    qox::BillingEventCb callback() {
        return {&task, qox::EVENT_TXN_BILLING_GETAUTH, kEngine, qox::EVENT_EMP_BILLING_GETAUTH};
    }
    // One request's result event; the REST thread reaped after its end.
    ResultTask::Seen request(const std::string& url, const std::string& body = "{}\n") {
        const size_t before = task.seen().size();
        qox::BillingEventCb cb = callback();
        EXPECT_EQ(1, txn.RequestREST(url.c_str(), qox::CBillingTxn::STANDARD_HEADER, body.c_str(), 1, &cb));
        EXPECT_TRUE(task.waitSeen(before + 2, 60000));
        txn.CancelREST();
        const std::vector<ResultTask::Seen> seen = task.seen();
        EXPECT_EQ(before + 2, seen.size());
        if (seen.size() < before + 2) return ResultTask::Seen{};
        EXPECT_EQ(qox::EVENT_TXN_BILLING_COMPLETE, seen[before + 1].type);
        return seen[before];
    }

    RestTxn txn;
};

}  // namespace billingtest

#endif
