// 200 GetAuth round trips through the billing module's REST thread (a
// thread, a new TLS handshake with the client certificate and the chain
// check at trusted time each, as the module makes them) against the curl
// program posting the same body with the same certificates, one process and
// one connection per call, to the same gateway peer in the same run. Also
// shown: curl keeping one connection for all calls, and the module's first
// request of a process while every time source is down. Needs root: it runs
// in private network and mount namespaces, as the billing tests do.
//   scripts/configure build && taskset -c 2-14 cmake --build build -j3 --target billing_rest_bench
// and then, as one command line:
//   tests/support/with-private-namespaces --tmpfs /mtd_down --tmpfs /mtd_cmmlib --
//       build/bench/billing_rest_bench
// Target: the module's median at most 1.3 times curl's median.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchSmoke.h"
#include "BillingEvents.h"
#include "BillingTestWorld.h"
#include "CBillingTxnPP.h"
#include "ProcessRunner.h"

using namespace billingtest;

namespace {

// A smoke run makes three.
const int kTrips = bench::smokeOr(200, 3);

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One GetAuth through the module: the result and the thread's end.
bool getAuth(qox::CBillingTxnPPDev& txn, ResultTask& task) {
    CBillingUser user;
    user.m_strAccount = "acct";
    user.m_strPassword = "pw";
    user.m_strPin = "1234";
    const size_t before = task.seen().size();
    qox::BillingEventCb cb{&task, qox::EVENT_TXN_BILLING_GETAUTH, nullptr, 0};
    if (txn.GetAuth(&user, 1, &cb) != 1 || !task.waitSeen(before + 2)) return false;
    txn.CancelREST();
    return task.seen()[before].status == 200;
}

std::vector<std::string> curlCommand(const GatewayWorld& world, const std::string& bodyFile, int urls) {
    std::vector<std::string> argv = {"curl",
                                     "-s",
                                     "-f",
                                     "-o",
                                     "/dev/null",
                                     "--cacert",
                                     world.ca.certificate().certificatePath,
                                     "--cert",
                                     "/mtd_down/doro/paydock/bgclient.crt",
                                     "--key",
                                     "/mtd_down/doro/paydock/bgclient.key",
                                     "--pass",
                                     kPassphrase,
                                     "-H",
                                     "Accept:application/json, text/javascript, */*; q=0.01",
                                     "-H",
                                     "Content-Type:application/json",
                                     "-H",
                                     "User-Agent:Apache-HttpClient/4.1.1(java1.5)",
                                     "--compressed",
                                     "--data-binary",
                                     "@" + bodyFile};
    for (int i = 0; i < urls; ++i) argv.push_back(std::string(kGatewayUrl) + "/GetAuth/Multi");
    return argv;
}

}  // namespace

int main() {
    if (!inPrivateNamespaces()) {
        std::printf("billing_rest_bench: run it under tests/support/with-private-namespaces (root)\n");
        return bench::cannotRun(0, "billing_rest_bench", "needs root (private namespaces)");
    }
    startPlatform();
    GatewayWorld world;
    if (!world.prepare() || !world.start()) {
        std::fprintf(stderr, "billing_rest_bench: the gateway did not start\n");
        return 1;
    }
    ResultTask task;
    if (!task.Create("Results", 1000, 8192)) return 1;
    qox::CBillingTxnPPDev txn;
    txn.m_strAToken = "AT";
    txn.m_strDUID = "DUID12345678";
    txn.m_strCountryCode = "US";
    txn.m_strLang = "en";

    // No time source answers yet: the first request asks them all first.
    auto start = std::chrono::steady_clock::now();
    if (!getAuth(txn, task)) {
        std::fprintf(stderr, "billing_rest_bench: the first request failed\n");
        return 1;
    }
    const double first = msSince(start);

    std::vector<double> module;
    for (int i = 0; i < kTrips; ++i) {
        start = std::chrono::steady_clock::now();
        if (!getAuth(txn, task)) {
            std::fprintf(stderr, "billing_rest_bench: request %d failed\n", i);
            return 1;
        }
        module.push_back(msSince(start));
    }

    // curl posts the body the module sent.
    const Json::Value requests = world.requests();
    const std::string bodyFile = "/mtd_down/getauth.json";
    writeFile(bodyFile, requests[requests.size() - 1]["body"].asString());
    std::vector<double> cli;
    for (int i = 0; i < kTrips; ++i) {
        start = std::chrono::steady_clock::now();
        if (quorvex::test::runCommand(curlCommand(world, bodyFile, 1)).exitCode != 0) {
            std::fprintf(stderr, "billing_rest_bench: curl failed\n");
            return 1;
        }
        cli.push_back(msSince(start));
    }
    start = std::chrono::steady_clock::now();
    const int kept = quorvex::test::runCommand(curlCommand(world, bodyFile, kTrips)).exitCode;
    const double keepAlive = msSince(start) / kTrips;
    task.stop();

    const double ratio = median(module) / median(cli);
    std::printf("billing_rest_bench: %d GetAuth round trips, median ms\n", kTrips);
    std::printf("  module (thread + handshake each)   %8.2f\n", median(module));
    std::printf("  curl program, one call each         %8.2f\n", median(cli));
    std::printf("  ratio module / curl                 %8.2f  (target <= 1.30)%s\n", ratio,
                ratio <= 1.3 ? "" : "  MISSED");
    std::printf("  curl, one connection for all (mean) %8.2f%s\n", keepAlive, kept == 0 ? "" : "  (failed)");
    std::printf("  module's first request, time sources down %8.2f\n", first);
    return 0;
}
