// Media control's open, from the command to an authorised, opened session
// (manifest cache off, recording player), against the authorisation
// transaction alone on the same control server in the same run: both go
// through the manifest cache's fresh authorisation over TLS to the python
// control server of the tests, in turns. Beside them, an open answered from
// the cache. Medians of 50; target open / transaction <= 1.2.
//
//   mc_open_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "ASPlayer.h"
#include "Configuration.h"
#include "ControlServerPeer.h"
#include "DeviceAccounts.h"
#include "ManifestCache.h"
#include "MediaControl.h"
#include "OpenSSLLib.h"
#include "RecordingPlayer.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpRegister.h"

using namespace quorvex;

namespace {

const char kEsn[] = "ESN-BENCH-0001";
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";
const uint32_t kMovie = 80001;

template <typename Body>
double ms(Body body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    test::TempDir dir;
    base::Configuration::cachePath = dir.path() + "/cache";
    std::vector<unsigned char> seed(64);
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
    if (!crypto::OpenSSLLib::init(seed).ok()) return 1;

    test::ControlServerPeer server;
    if (!server.start() || !server.serveCatalogue(kEsn, kKeyHex)) {
        std::fprintf(stderr, "control server did not start\n");
        return 1;
    }
    test::ZelpLibStandIn lib(dir, std::string("esn=") + kEsn + "\nauthenticationType=0\nkpe=" + kKeyBase64 +
                                      "\nkph=" + kKeyBase64 +
                                      "\nvideoProfiles=2,3,4,5,6,7,8,10,11\naudioProfiles=0x6001,0x6002\n");
    lib.getSystemData()->setZelpUrl(server.url());
    std::string account;
    lib.getDeviceAccounts()->createAccount(account);
    lib.getDeviceAccounts()->selectAccount(account);
    const auto handler = std::make_shared<test::RecordingZelpHandler>(&lib);
    {
        zelp::ZelpRegister registration(&lib);
        zelp::Zelp engine(handler);
        if (!registration.tokenActivate("QID-1", "SQID-1", engine).ok()) return 1;
    }

    const auto cache = std::make_shared<mediacontrol::ManifestCache>(
        &lib, mediacontrol::AuthCache::WorkerSource(), 0, 0xFFFFFFFF);
    cache->setCacheManifestType(mediacontrol::MANIFEST_SET_A);
    const auto player = std::make_shared<test::RecordingPlayer>();
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> place =
        std::make_shared<mediacontrol::ASPlayer>(player);
    mediacontrol::MediaControlCore core;
    core.lib = &lib;
    core.player = &place;
    mediacontrol::MediaControl control(core, cache);

    uint64_t session = 0;
    auto open = [&] {
        const ZVErr result =
            control.open(kMovie, 0, 1, nullptr, handler, ++session, 0, false, "", "", nullptr, false);
        if (!result.ok()) std::fprintf(stderr, "open: %s\n", result.toString().c_str());
    };
    auto transaction = [&] {
        std::shared_ptr<ase::Manifest> manifest;
        std::shared_ptr<zelp::MTicketEntity> ticket;
        bool fromCache = false;
        uint64_t age = 0;
        uint64_t duration = 0;
        cache->getManifest(manifest, ticket, fromCache, age, duration, kMovie, 0,
                           mediacontrol::MANIFEST_SET_A, handler, false);
    };

    // Warm the kept-alive connection, then measure in turns.
    lib.getSystemData()->setSystemFileGroup("streaming", {{"useManifestCache", "false"}});
    transaction();
    std::vector<double> transactions;
    std::vector<double> opens;
    for (int i = 0; i < runs; ++i) {
        transactions.push_back(ms(transaction));
        opens.push_back(ms(open));
        control.close();
    }

    lib.getSystemData()->setSystemFileGroup("streaming", {{"useManifestCache", "true"}});
    open();
    control.close();
    std::vector<double> cached;
    for (int i = 0; i < runs; ++i) {
        cached.push_back(ms(open));
        control.close();
    }

    const double t = median(transactions);
    const double o = median(opens);
    std::printf("authorisation transaction  median %.3f ms\n", t);
    std::printf("open to authorised         median %.3f ms  (%.3fx the transaction)\n", o, t > 0 ? o / t : 0);
    std::printf("open from the cache        median %.3f ms\n", median(cached));
    return 0;
}
