// store-harness: the persistent stores, the device accounts and the device
// authentication over the Linux device system, driven by commands on
// standard input, one per line, answered on standard output with one line
// each: "ok", "ok <value>" or "error <what>". Not shipped.
//
//   store-harness <dir> [log-cache-capacity] [provisioning-file]
//
// <dir>/system holds the device's sealed map, <dir>/cache the disk store;
// the provisioning file gives the device its identity.
// Commands (the last argument takes the rest of the line):
//   get|set|remove <context> <name> [value]   the secure store
//   begin | commit | clear | flush            its transactions and flush
//   boot-start                                what loading the script's storage
//                                             does: sets "BOOT/zokStarted"
//   boot-end                                  an orderly end: removes the marker
//                                             and the crash count
//   disk-context <name> <size> <sig> <enc>    the disk store; replies the id
//   disk-create|disk-append <id> <key> <value>
//   disk-read|disk-remove <id> <key>
//   disk-keys <id>
//   console <line>                            a console line; replies what the
//                                             handler logged
//   log-push <blob> | log-front | log-pop | log-empty   the log cache
//   log <AREA>                                the records of a trace area so far
//   account-create | account-current | accounts | registered
//   account-add|account-select|account-remove <key>   the device accounts
//   trust <pem-file>                          the CA certificates of HTTPS
//   key-exchange <url> <account>              POSTs the device's public-key
//                       record, signed; from the verified JSON answer
//                       ("dhPublicKey", "cTicket", "expiration") stores the
//                       account's client keys and ticket
//   send <url> <account> clear|secret <payload>   POSTs the payload, encrypted
//                       (clear: may go in clear without a cipher) and signed;
//                       replies the decrypted answer once its signature holds
//   zelp-url <url>                            the control server's URL
//   zelp-register <quorvexid> <securequorvexid> | zelp-register-email <email> <password>
//   zelp-ping | zelp-renew                    one control-protocol transaction
//                       for the current account on a new engine: "ok", or
//                       "error" and the result's codes from the bottom up
//   zelp-parameters                           the server parameters held now
//   zelp-device-id                            fetches the device's identity pair;
//                       replies "ok <id> <secure id>", the ID cookie
//   zelp-truststore                           refreshes the trust store for the
//                       current account; replies "ok <hash of the stored one>"
//   zelp-nasverify <hex>                      verifies the NAS token of those bytes
//   zelp-check                                the credential check of every account;
//                       replies "ok" and the deactivated accounts, by comma
//   authorize <movie> --playback-type <n> --video <minW>:<maxW>x<minH>:<maxH>
//             --audio <min>:<max> [--stored <file>]
//                       authorises the title for every profile of the table on
//                       a new engine and replies "ok" and its manifest as one
//                       line of JSON (the movie id the answer names), or
//                       "error" and the codes; --stored writes the answer's
//                       stored form to the file
//   rate <multiplier>                         the rate of the scaled clock
//   observer allow|refuse                     whether the transactions'
//                       observer lets the engine act on the server's actions
//   persistor                                 builds the play-data persistor
//                       (and a periodic worker) as the core library's start does
//   playsim <movie> <seconds> <pause-at> <pause-seconds> end|open
//                       a playback as media control reports it, on the scaled
//                       clock: heartbeats, one update a second at 1000 ms of
//                       play from position 600 ms, a pause after <pause-at>
//                       seconds of play (suspend, then resume), and the end
//                       of the session (or none: "open")
//   playdata-drain <seconds>                  waits (real time) until the play
//                       records are delivered; replies how many are left
//   logs <url>                                uploads the log to the control server
//                       at <url> from now on (level info, direct sink)
//   logs-flush                                a flush record; replies, once its
//                       upload has run, "ok <lost blobs> <dropped records>
//                       <critical records kept>"
//   replay <script.json> <out> <rate>         replays a script of playback-reporter
//                       calls over the harness's system data (see
//                       ReporterScript.h), its lines written to <out>
//   crash                                     ends the process with SIGKILL
//   quit
// A failed disk-store write answers with the store's last error record.

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "AnswerOutput.h"
#include "AppTrustStoreRequest.h"
#include "ArchiveFactory.h"
#include "AuthRenewRequest.h"
#include "AuthorizationRequest.h"
#include "AuthorizationResponse.h"
#include "Configuration.h"
#include "ConsoleSink.h"
#include "DHPubKey.h"
#include "DeviceAccounts.h"
#include "DiskStore.h"
#include "EncryptionType.h"
#include "HexText.h"
#include "HttpLib.h"
#include "HttpStream2.h"
#include "LinuxDeviceLib.h"
#include "LinuxSystem.h"
#include "LogRecorder.h"
#include "ManifestJson.h"
#include "NASVerifyRequest.h"
#include "OpenSSLLib.h"
#include "OxtaContext.h"
#include "PeriodicWorker.h"
#include "Provisioning.h"
#include "ReporterScript.h"
#include "ScaledWait.h"
#include "SecureStore.h"
#include "StoreOwnerStandIn.h"
#include "Time.h"
#include "Variant.h"
#include "ZVErrorCode.h"
#include "Zelp.h"
#include "ZelpHeartbeatManager.h"
#include "ZelpLibStandIn.h"
#include "ZelpLogSink.h"
#include "ZelpPlaydataPersistor.h"
#include "ZelpRegister.h"
#include "ZelpWorkerEngine.h"
#include "ZokLogCache.h"

using namespace quorvex;
using base::Variant;

namespace {

std::string rest(std::istringstream& words) {
    std::string text;
    std::getline(words >> std::ws, text);
    return text;
}

std::string result(const ZVErr& error) {
    return error.ok() ? "ok" : std::string("error ") + ZVErrorCodeName(error.code());
}

std::string joined(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += (all.empty() ? "" : " | ") + t;
    return all;
}

std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// One signed POST over HTTPS and the check of its answer: the answer's body,
// or the error line.
class Exchange {
public:
    Exchange(const std::shared_ptr<crypto::ICryptoFactory>& factory, const std::string& account)
        : context(factory, account) {}

    bool post(const std::string& url, const std::string& body, std::string& answer) {
        net::IHttpStream::Request request;
        request.method = net::IHttpStream::POST;
        request.url = url;
        request.body = bytes(body);
        request.headers.push_back("Content-Type: text/plain");
        ZVErr signing = context.signRequest(body, request);
        if (!signing.ok()) return fail(signing, answer);
        const std::shared_ptr<net::IHttpStream> stream = net::HttpStream2::create();
        stream->perform(request);
        if (!stream->getError().ok()) {
            answer = "error " + stream->getError().toString();
            return false;
        }
        if (stream->getHttpStatus() != 200) {
            answer = "error status " + std::to_string(stream->getHttpStatus());
            return false;
        }
        answer = text(stream->getResponseBody());
        const ZVErr verified = context.verifyResponse(answer, *stream);
        return verified.ok() || fail(verified, answer);
    }

    static bool fail(const ZVErr& error, std::string& answer) {
        answer = result(error);
        return false;
    }

    oxta::OxtaContext context;
};

// The control protocol over this run's stores, as the core library would
// offer it to the engine; each command runs on a new engine.
class ControlOperations : public IZelpLib {
public:
    explicit ControlOperations(test::StoreOwnerStandIn& owner) : m_owner(owner) {}

    std::shared_ptr<config::SystemData> getSystemData() override { return m_owner.getSystemData(); }
    std::shared_ptr<config::DeviceAccounts> getDeviceAccounts() override {
        return m_owner.getDeviceAccounts();
    }
    std::shared_ptr<device::ISystem> getSystem() override { return m_owner.getSystem(); }
    std::shared_ptr<crypto::ICryptoFactory> getCryptoFactory() override { return m_owner.getCryptoFactory(); }
    std::shared_ptr<mediacontrol::IManifestCache> getManifestCache() override {
        return m_owner.getManifestCache();
    }
    std::shared_ptr<zelp::ZelpTracker> getTracker() override { return m_tracker; }
    std::shared_ptr<zelp::IRegister> getRegister() override { return m_register; }
    std::shared_ptr<zelp::IPlaydataPersistor> getPlaydataPersistor() override { return m_persistor; }

    // Ends the persistor, then its worker, as the core library's shutdown does.
    void stop() {
        m_persistor.reset();
        if (m_worker) m_worker->stop();
    }

    // Whether the command is one of run()'s.
    static bool handles(const std::string& command) {
        return command.compare(0, 5, "zelp-") == 0 || command == "rate" || command == "observer" ||
               command == "persistor" || command == "playsim" || command == "playdata-drain" ||
               command == "authorize";
    }

    // The reply to one "zelp-" command.
    std::string run(const std::string& command, std::istringstream& words) {
        config::SystemData& data = *getSystemData();
        if (command == "zelp-url") {
            data.setZelpUrl(rest(words));
            return "ok";
        }
        if (command == "zelp-parameters") return parameters(data);
        if (command == "rate") {
            float rate = 1;
            words >> rate;
            base::Time::setMultiplier(rate);
            return "ok";
        }
        if (command == "observer") {
            m_handler->allowActions = rest(words) == "allow";
            return "ok";
        }
        if (command == "persistor") {
            m_worker = std::make_shared<util::PeriodicWorker>(m_handler);
            m_persistor = std::make_shared<zelp::ZelpPlaydataPersistor>(m_handler, m_worker);
            return "ok " + std::to_string(m_persistor->queueLength());
        }
        if (command == "playsim" || command == "playdata-drain") {
            if (!m_persistor) return "error no persistor";
            return command == "playsim" ? playsim(words) : drain(words);
        }
        if (command == "authorize") return authorize(words);
        zelp::Zelp engine(m_handler);
        ZVErr result(ZVErr_BadParameter);
        if (command == "zelp-register") {
            std::string id, secureId;
            words >> id >> secureId;
            result = m_register->tokenActivate(id, secureId, engine);
        } else if (command == "zelp-register-email") {
            std::string email, password;
            words >> email >> password;
            result = m_register->emailActivate(email, password, engine);
        } else if (command == "zelp-ping") {
            result = m_register->ping(engine);
        } else if (command == "zelp-renew") {
            std::shared_ptr<zelp::AuthRenewResponse> response;
            result = zelp::AuthRenewRequest::renew(response, engine, std::string());
        } else if (command == "zelp-device-id") {
            result = m_register->getDeviceTokens(engine);
            const config::SystemData::TextPair cookie = data.getQuorvexIdCookie();
            if (result.ok()) return "ok " + cookie.first + " " + cookie.second;
        } else if (command == "zelp-truststore") {
            std::shared_ptr<zelp::AppTrustStoreResponse> response;
            result = zelp::AppTrustStoreRequest::send(response, engine, std::string());
            if (result.ok()) return "ok " + data.getAppTrustStore();
        } else if (command == "zelp-nasverify") {
            data.setNasVerifyData(test::fromHex(rest(words)));
            std::shared_ptr<zelp::EmptyResponse> response;
            result = zelp::NASVerifyRequest::send(response, engine);
        } else if (command == "zelp-check") {
            Deactivations deactivations;
            result = m_register->checkCredentials(&deactivations);
            if (result.ok()) return "ok " + deactivations.accounts;
        } else {
            return "error unknown command";
        }
        return result.ok() ? "ok" : "error " + test::stackNames(result);
    }

private:
    // The accounts a credential check deactivated, by comma.
    struct Deactivations : zelp::IRegister::DeactivateListener {
        void deactivated(const std::string& account) override {
            accounts += (accounts.empty() ? "" : ",") + account;
        }
        std::string accounts;
    };
    // The title's manifest within the limits of the options.
    std::string authorize(std::istringstream& words) {
        uint32_t movie = 0;
        words >> movie;
        zelp::AuthorizationResponse::StreamLimits limits;
        std::string option, stored;
        char sep = 0;
        while (words >> option) {
            if (option == "--playback-type") {
                words >> limits.playbackType;
            } else if (option == "--video") {
                words >> limits.minWidth >> sep >> limits.maxWidth >> sep >> limits.minHeight >> sep >>
                    limits.maxHeight;
            } else if (option == "--audio") {
                words >> limits.minAudioBitrate >> sep >> limits.maxAudioBitrate;
            } else if (option == "--stored") {
                words >> stored;
            } else {
                return "error unknown option " + option;
            }
        }
        std::vector<ContentProfile> video, audio, text;
        for (ContentProfile p = 1; p <= 20; ++p) video.push_back(p);
        for (ContentProfile p = 0x6001; p <= 0x600B; ++p) audio.push_back(p);
        text = {0xC001, 0xC002};
        zelp::Zelp engine(m_handler);
        zelp::AuthorizationRequest request(this, movie, video, audio, text);
        std::shared_ptr<zelp::AuthorizationResponse> response;
        ZVErr result = request.execute(response, engine);
        if (!result.ok()) return "error " + test::stackNames(result);
        std::shared_ptr<ase::Manifest> manifest;
        result =
            zelp::AuthorizationResponse::createManifest(*response, response->getMovieId(), limits, manifest);
        if (!result.ok()) return "error " + test::stackNames(result);
        if (!stored.empty()) {
            // What a manifest cache keeps of the answer.
            response->setNamespace("");
            response->setSecurityContext(nullptr);
            const auto archive = archiving::ArchiveFactory::createXmlOutputArchive("");
            archive->writeRecord(*response);
            std::ofstream(stored) << archive->getBuffer();
        }
        return "ok " + test::manifestToVariant(*manifest).toString();
    }

    // Sleeps the milliseconds of the scaled clock.
    static void sleepScaled(uint64_t ms) {
        base::Mutex mutex(MutexRank_Unranked, "sleepScaled");
        base::ConditionVariable never;
        base::ScopedMutex lock(mutex);
        zelp::waitScaled(never, mutex, ms, [] { return false; });
    }

    // A playback as media control reports it to the persistor and to its
    // heartbeat manager; positions in milliseconds from 600.
    std::string playsim(std::istringstream& words) {
        uint32_t movie = 0, seconds = 0, pauseAt = 0, pauseSeconds = 0;
        std::string end;
        words >> movie >> seconds >> pauseAt >> pauseSeconds >> end;
        uint32_t position = 600;
        m_persistor->startSession(movie, static_cast<uint32_t>(config::SystemData::currentTime()),
                                  ScaledTime(position, 1), 1, 4242, false);
        const auto heartbeats = std::make_shared<zelp::ZelpHeartbeatManager>(m_handler);
        heartbeats->start(true);
        // The first buffering-complete of a new sender: skipped.
        heartbeats->sendResumeHeartbeat(position);
        for (uint32_t second = 1; second <= seconds; ++second) {
            sleepScaled(1000);
            position += 1000;
            m_persistor->update("video-1", "audio-1", "text-1", ScaledTime(1000, 1), ScaledTime(position, 1));
            if (second == pauseAt) {
                heartbeats->sendSuspendHeartbeat();
                sleepScaled(uint64_t{pauseSeconds} * 1000);
                heartbeats->sendResumeHeartbeat(position);
            }
        }
        if (end == "end") m_persistor->endSession(ScaledTime(position, 1));
        heartbeats->stop();
        return "ok";
    }

    // Waits (real time) until the play records are delivered.
    std::string drain(std::istringstream& words) {
        double seconds = 0;
        words >> seconds;
        const base::Stopwatch watch;
        while (m_persistor->queueLength() > 0 && watch.elapsed() < seconds * 1000) m_persistor->flush();
        return "ok " + std::to_string(m_persistor->queueLength());
    }

    static std::string parameters(config::SystemData& data) {
        std::ostringstream values;
        values << "ok retrycontrol=" << data.getRetryControl() << " mintimeout=" << data.getMinTimeout()
               << " loginterval=" << data.getLogInterval() << " maxlogsize=" << data.getMaxLogSize()
               << " loglevel=" << data.getLogLevel() << " sendheartbeats=" << data.getSendHeartbeats()
               << " heartbeatinterval=" << data.getHeartbeatInterval()
               << " enforce=" << data.getCertStatusEnable()
               << " permissivewindow=" << data.getCertPermissiveWindow()
               << " vccflushcache=" << data.getCertVccFlushCache();
        return values.str();
    }

    test::StoreOwnerStandIn& m_owner;
    const std::shared_ptr<zelp::ZelpTracker> m_tracker = std::make_shared<zelp::ZelpTracker>();
    const std::shared_ptr<zelp::ZelpRegister> m_register = std::make_shared<zelp::ZelpRegister>(this);
    const std::shared_ptr<test::RecordingZelpHandler> m_handler =
        std::make_shared<test::RecordingZelpHandler>(this);
    std::shared_ptr<util::PeriodicWorker> m_worker;
    std::shared_ptr<zelp::ZelpPlaydataPersistor> m_persistor;
};

// The log upload as the core library runs it: the sink on the logger and
// the system data, with its periodic worker.
struct LogUpload {
    LogUpload(IZelpLib& lib, test::StoreOwnerStandIn& owner, const std::string& url) : lib(lib) {
        zelp::ZelpWorkerEngine::install();
        lib.getSystemData()->setZelpUrl(url);
        worker = std::make_shared<util::PeriodicWorker>(std::make_shared<test::RecordingZelpHandler>(&lib));
        sink = std::make_shared<zelp::ZelpLogSink>(&lib, &owner);
        base::Log::addSink(sink, false);
        lib.getSystemData()->addListener(sink);
        lib.getSystemData()->setLogLevel(base::Log::Info);
        sink->setPeriodicWorker(worker);
    }
    ~LogUpload() {
        sink->setPeriodicWorker(nullptr);
        lib.getSystemData()->removeListener(sink);
        base::Log::removeSink(sink);
        worker->stop();
    }
    // A flush record, then the wait for its upload.
    std::string flush() {
        base::Log::Message record(TRACE_ZELPLOGGER, base::Log::Info, "flush");
        record.text = "flush";
        record.send();
        for (int i = 0; i < 3000 && sink->pendingUploads() > 0; ++i) usleep(10000);
        return "ok " + std::to_string(sink->lostBlobs()) + " " + std::to_string(sink->droppedRecords()) +
               " " + std::to_string(sink->criticalRecords());
    }

    IZelpLib& lib;
    std::shared_ptr<util::PeriodicWorker> worker;
    std::shared_ptr<zelp::ZelpLogSink> sink;
};

// The core library as the reporters see it: the harness's system data.
class ReportingCore : public IZokLib {
public:
    explicit ReportingCore(test::StoreOwnerStandIn& owner) : m_owner(owner) {}
    std::shared_ptr<config::SystemData> getSystemData() override { return m_owner.getSystemData(); }
    void shutdown() override {}

private:
    test::StoreOwnerStandIn& m_owner;
};

std::string replay(test::StoreOwnerStandIn& owner, std::istringstream& words) {
    std::string scriptPath, outPath;
    float rate = 0;
    words >> scriptPath >> outPath >> rate;
    std::ifstream in(scriptPath);
    const Variant script = Variant::fromJSON(in);
    std::ofstream out(outPath);
    if (script.type() != Variant::Type::StringMap || !out || rate <= 0) return "error bad replay arguments";
    ReportingCore core(owner);
    test::replayReporterScript(script, core, rate, out);
    return out ? "ok" : "error cannot write " + outPath;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: store-harness <dir> [log-cache-capacity] [provisioning-file]\n";
        return 2;
    }
    FILE* const replies = test::takeStandardOutputForAnswers();
    if (!replies) return 1;
    const auto answer = [replies](const std::string& line) {
        std::fprintf(replies, "%s\n", line.c_str());
        std::fflush(replies);
    };
    const std::string dir = argv[1];
    base::Configuration::cachePath = dir + "/cache";
    base::Configuration::logCacheCapacity = argc > 2 ? std::atoi(argv[2]) : 0;
    auto log = std::make_shared<test::RecordingSink>();
    base::Log::addSink(log, false);

    std::vector<unsigned char> seed(64);
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
    if (!crypto::OpenSSLLib::init(seed).ok()) return 1;
    oxta::EncryptionType::initAllowed();

    const auto system = std::make_shared<platform::LinuxSystem>(dir + "/system", argc > 3 ? argv[3] : "");
    test::StoreOwnerStandIn owner(system);
    const std::shared_ptr<config::SystemData> data = owner.start();
    config::SecureStore& store = *data->getSecureStore();
    config::DiskStore& disk = *data->getDiskStore();
    util::ZokLogCache cache(owner);
    const std::shared_ptr<device::DeviceLibNative> deviceLib = test::makeLinuxDeviceLib(*system, system);
    const std::shared_ptr<crypto::ICryptoFactory> factory = test::freshCryptoFactory(*deviceLib, owner);
    owner.setCryptoFactory(factory);
    const std::shared_ptr<config::DeviceAccounts> accounts = owner.startAccounts();
    net::HttpLib httpLib;
    ControlOperations control(owner);
    std::unique_ptr<LogUpload> logUpload;

    auto diskResult = [&](bool ok) {
        const std::vector<std::string> errors = log->texts(TRACE_DISK_STORE);
        std::string last;
        for (const std::string& t : errors)
            if (t.compare(0, 5, "ERROR") == 0) last = t;
        return ok ? std::string("ok") : "error " + last;
    };

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::string reply;
        if (command == "get" || command == "set" || command == "remove") {
            std::string context, name;
            words >> context >> name;
            if (command == "get")
                reply = "ok " + store.get(context, name);
            else if (command == "set")
                reply = result(store.set(context, name, rest(words)));
            else
                reply = result(store.remove(context, name));
        } else if (command == "begin") {
            store.beginTransaction();
            reply = "ok";
        } else if (command == "commit") {
            reply = result(store.commitTransaction());
        } else if (command == "clear") {
            reply = result(store.clear());
        } else if (command == "flush") {
            reply = result(store.flush());
        } else if (command == "boot-start") {
            reply = result(store.setGlobal(config::GlobalKey_BootZokStarted, "1"));
        } else if (command == "boot-end") {
            config::SecureStore::Transaction transaction(data->getSecureStore());
            store.removeGlobal(config::GlobalKey_BootZokStarted);
            store.removeGlobal(config::GlobalKey_BootCrashCount);
            reply = result(transaction.commit());
        } else if (command == "disk-context") {
            std::string name;
            int size = 0, signature = 0, encryption = 0;
            words >> name >> size >> signature >> encryption;
            reply = "ok " + std::to_string(disk.createContext(name, size, signature != 0, encryption != 0));
        } else if (command.compare(0, 5, "disk-") == 0) {
            int id = 0;
            std::string key;
            words >> id >> key;
            const uint8_t context = static_cast<uint8_t>(id);
            if (command == "disk-create") {
                reply = diskResult(disk.create(context, key, rest(words)));
            } else if (command == "disk-append") {
                reply = diskResult(disk.append(context, key, rest(words)));
            } else if (command == "disk-read") {
                std::string value;
                const bool ok = disk.read(context, key, value, -1, -1);
                reply = ok ? "ok " + value : diskResult(false);
            } else if (command == "disk-remove") {
                reply = diskResult(disk.remove(context, key));
            } else if (command == "disk-keys") {
                reply = "ok " + joined(disk.getKeys(context));
            }
        } else if (command == "console") {
            const size_t before = log->records().size();
            std::string ignored;
            const bool handled = base::Log::ConsoleSink::handleCommand(rest(words), ignored);
            const std::vector<base::Log::Message> records = log->records();
            std::vector<std::string> texts;
            for (size_t i = before; i < records.size(); ++i) texts.push_back(records[i].text);
            reply = handled ? "ok " + joined(texts) : "error not handled";
        } else if (command == "log-push") {
            cache.push(rest(words));
            reply = "ok";
        } else if (command == "log-front") {
            reply = "ok " + cache.front();
        } else if (command == "log-pop") {
            cache.pop();
            reply = "ok";
        } else if (command == "log-empty") {
            reply = cache.isEmpty() ? "ok true" : "ok false";
        } else if (command == "log") {
            const std::string area = rest(words);
            std::vector<std::string> texts;
            for (const base::Log::Message& record : log->records())
                if (record.area && record.area->name == area) texts.push_back(record.text);
            reply = "ok " + joined(texts);
        } else if (command == "account-create") {
            std::string key;
            const ZVErr created = accounts->createAccount(key);
            reply = created.ok() ? "ok " + key : result(created);
        } else if (command == "account-add" || command == "account-select" || command == "account-remove") {
            const std::string key = rest(words);
            reply = result(command == "account-add"      ? accounts->addAccount(key)
                           : command == "account-select" ? accounts->selectAccount(key)
                                                         : accounts->removeAccount(key));
        } else if (command == "account-current") {
            std::string key;
            const ZVErr current = accounts->getCurrentAccount(key);
            reply = current.ok() ? "ok " + key : result(current);
        } else if (command == "accounts") {
            std::vector<std::string> texts;
            for (const auto& account : accounts->getAccounts())
                texts.push_back(account->key + ":" + std::to_string(account->lastAccessTime));
            reply = "ok " + joined(texts);
        } else if (command == "registered") {
            reply = system->isRegistered() ? "ok true" : "ok false";
        } else if (command == "trust") {
            std::string pem;
            if (!platform::readWholeFile(rest(words), pem)) {
                reply = "error unreadable";
            } else {
                reply = result(httpLib.init(pem.data(), static_cast<int32_t>(pem.size())));
                net::HttpLib::setInstance(&httpLib);
                // Certificates are judged by the wall clock, which the
                // runtime takes from the service; here, the machine's.
                base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
            }
        } else if (command == "key-exchange") {
            std::string url, account, answer;
            words >> url >> account;
            Exchange exchange(factory, account);
            const std::shared_ptr<crypto::IDiffieHellman> dh = factory->createDiffieHellman();
            std::vector<unsigned char> record;
            const ZVErr encoded = oxta::encodeDHPublicKey(oxta::DiffieHellmanWrapper(dh), record);
            if (!encoded.ok()) {
                reply = result(encoded);
            } else if (!exchange.post(url, text(record), answer)) {
                reply = answer;
            } else {
                std::istringstream json(answer);
                const base::Variant fields = base::Variant::fromJSON(json);
                std::vector<unsigned char> peer;
                const ZVErr decoded =
                    oxta::decodeDHPublicKey(peer, bytes(fields["dhPublicKey"].stringValue()));
                if (!decoded.ok())
                    reply = result(decoded);
                else if (!factory->storeAccountKeys(account, dh, peer))
                    reply = result(ZVErr_Crypto_FactorySetKeysFailed);
                else
                    reply = result(data->setCTicket(bytes(fields["cTicket"].stringValue()), {},
                                                    fields["expiration"].integer(), account));
            }
        } else if (command == "send") {
            std::string url, account, mode, answer;
            words >> url >> account >> mode;
            Exchange exchange(factory, account);
            std::vector<unsigned char> payload;
            const ZVErr prepared =
                exchange.context.encryptPayload(bytes(rest(words)), mode == "clear", payload);
            if (!prepared.ok()) {
                reply = result(prepared);
            } else if (!exchange.post(url, text(payload), answer)) {
                reply = answer;
            } else {
                reply = "ok " + (exchange.context.getCipher() ? text(exchange.context.decrypt(bytes(answer)))
                                                              : answer);
            }
        } else if (ControlOperations::handles(command)) {
            reply = control.run(command, words);
        } else if (command == "logs") {
            logUpload.reset();
            logUpload = std::make_unique<LogUpload>(control, owner, rest(words));
            reply = "ok";
        } else if (command == "logs-flush") {
            reply = logUpload ? logUpload->flush() : "error no log upload";
        } else if (command == "replay") {
            reply = replay(owner, words);
        } else if (command == "crash") {
            std::fflush(replies);
            kill(getpid(), SIGKILL);
        } else if (command == "quit") {
            answer("ok");
            break;
        } else {
            reply = "error unknown command";
        }
        answer(reply);
    }
    logUpload.reset();
    control.stop();
    net::HttpLib::setInstance(nullptr);
    base::Log::removeSink(log);
    return 0;
}
