// mc-auth: media control as the script's media object drives it, against a
// control server: the real facade and engine, the manifest cache, the
// control-protocol engine, the play-data persistor and one playback
// reporter per open, over the recording player (the streaming player is
// not built yet). Usage: mc-auth <provisioning file> <CA file> <control URL>
// The device registers the account "QID-1"/"SQID-1" and prints "1" (a
// test peer's ready line), then runs commands from standard input, one a
// line:
//   cache-type <n>        the manifest type the cache prefetches and keeps
//   schedule <movie>...   prefetch these titles, in this priority order
//   wait-cached <n>       until the cache holds n entries (30 s at most)
//   open <movie> <session>
//   play <ms> | skip <ms> | pause | unpause | stop | close | drain
// Every line written is one JSON object: {"reply": command, "result": hex
// code, "ms": duration}, {"event": listener line, "session": id} or
// {"record": type, "tags": {...}} for the playback records "startplay" and
// "endplay". With MC_AUTH_LOG set every log record goes to standard error.
#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ASPlayer.h"
#include "AnswerOutput.h"
#include "Configuration.h"
#include "DeviceAccounts.h"
#include "HttpLib.h"
#include "Log.h"
#include "LogSink.h"
#include "ManifestCache.h"
#include "MediaControl.h"
#include "OpenSSLLib.h"
#include "PeriodicWorker.h"
#include "PlaybackReporter.h"
#include "RecordingMediaListener.h"
#include "RecordingPlayer.h"
#include "SystemData.h"
#include "TempDir.h"
#include "Variant.h"
#include "Zelp.h"
#include "ZelpLibStandIn.h"
#include "ZelpPlaydataPersistor.h"
#include "ZelpRegister.h"
#include "ZelpWorkerEngine.h"

using namespace quorvex;

namespace {

std::mutex outputMutex;
FILE* answers = stdout;

void emit(const base::Variant& line) {
    const std::string text = line.toString() + "\n";
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(text.data(), 1, text.size(), answers);
    std::fflush(answers);
}

std::string hex(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", code);
    return text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session records of the playback reporters.
class RecordSink : public base::LogSink {
public:
    void receive(const base::Log::Message& message) override {
        if (std::getenv("MC_AUTH_LOG")) std::cerr << message.toString() << std::endl;
        if (message.type != "startplay" && message.type != "endplay") return;
        base::Variant::StringMap tags;
        for (const auto& tag : message.tags) tags[tag.first] = tag.second;
        emit(base::Variant::StringMap{{"record", message.type}, {"tags", tags}});
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: mc-auth <provisioning file> <CA file> <control URL>\n";
        return 2;
    }
    answers = test::takeStandardOutputForAnswers();
    if (!answers) return 1;
    test::TempDir dir;
    base::Configuration::cachePath = dir.path() + "/cache";
    std::vector<unsigned char> seed(64);
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
    if (!crypto::OpenSSLLib::init(seed).ok()) return 1;
    base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
    const std::string pem = readFile(argv[2]);
    net::HttpLib http;
    if (!http.init(pem.data(), static_cast<int32_t>(pem.size())).ok()) return 1;
    net::HttpLib::setInstance(&http);

    test::ZelpLibStandIn lib(dir, readFile(argv[1]));
    lib.getSystemData()->setZelpUrl(argv[3]);
    std::string account;
    if (!lib.getDeviceAccounts()->createAccount(account).ok() ||
        !lib.getDeviceAccounts()->selectAccount(account).ok())
        return 1;
    const auto observer = std::make_shared<test::RecordingZelpHandler>(&lib);
    {
        zelp::ZelpRegister registration(&lib);
        zelp::Zelp engine(observer);
        const ZVErr registered = registration.tokenActivate("QID-1", "SQID-1", engine);
        if (!registered.ok()) {
            std::cerr << "registration failed: " << registered.toString() << "\n";
            return 1;
        }
    }

    const auto sink = std::make_shared<RecordSink>();
    base::Log::addSink(sink, false);
    zelp::ZelpWorkerEngine::install();
    const auto worker = std::make_shared<util::PeriodicWorker>(observer);
    const auto persistor = std::make_shared<zelp::ZelpPlaydataPersistor>(observer, worker);
    lib.setPlaydataPersistor(persistor);
    const auto cache = std::make_shared<mediacontrol::ManifestCache>(
        &lib, mediacontrol::AuthCache::WorkerSource(), 0, 0xFFFFFFFF);
    cache->setZelpHandler(observer);

    const auto player = std::make_shared<test::RecordingPlayer>();
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> place =
        std::make_shared<mediacontrol::ASPlayer>(player);
    mediacontrol::MediaControlCore core;
    core.lib = &lib;
    core.player = &place;
    auto control = std::make_unique<mediacontrol::MediaControl>(core, cache);
    const auto listener = std::make_shared<test::RecordingMediaListener>();
    listener->onEvent = [](uint64_t session, const std::string& line) {
        emit(base::Variant::StringMap{{"event", line}, {"session", static_cast<long long>(session)}});
    };
    control->addListener(listener);
    emit(base::Variant(1LL));

    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command.empty()) continue;
        const auto start = std::chrono::steady_clock::now();
        ZVErr result;
        if (command == "cache-type") {
            int32_t type = 0;
            words >> type;
            cache->setCacheManifestType(type);
        } else if (command == "schedule") {
            std::vector<mediacontrol::ManifestCache::ScheduleElement> elements;
            uint32_t priority = 1;
            for (uint32_t movie = 0; words >> movie;) elements.push_back({priority++, {movie, 0}});
            cache->schedule(elements);
        } else if (command == "wait-cached") {
            uint32_t count = 0;
            words >> count;
            for (int i = 0; i < 600 && cache->getEntryCount() < count; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (cache->getEntryCount() < count) result = ZVErr_TimedOut;
        } else if (command == "open") {
            uint32_t movie = 0;
            uint64_t session = 0;
            words >> movie >> session;
            auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, static_cast<int32_t>(movie));
            result =
                control->open(movie, 0, 1, reporter, observer, session, 0, false, "", "", nullptr, false);
        } else if (command == "play" || command == "skip") {
            uint64_t ms = 0;
            words >> ms;
            result = command == "play" ? control->play(ScaledTime(ms, 1)) : control->skip(ScaledTime(ms, 1));
        } else if (command == "pause") {
            result = control->pause();
        } else if (command == "unpause") {
            result = control->unpause();
        } else if (command == "stop") {
            result = control->stop();
        } else if (command == "close") {
            control->close();
        } else if (command == "drain") {
            player->drainEvents();
        } else {
            result = ZVErr_Bad;
        }
        player->drainEvents();
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        emit(base::Variant::StringMap{{"reply", command}, {"result", hex(result.code())}, {"ms", ms}});
    }

    control.reset();
    cache->stop();
    cache->waitForThread();
    persistor->stop();
    worker->stop();
    base::Log::removeSink(sink);
    net::HttpLib::setInstance(nullptr);
    return 0;
}
