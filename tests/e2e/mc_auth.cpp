// mc-auth: media control as the script's media object drives it, against a
// control server: the real facade and engine, the manifest cache, the
// control-protocol engine, the play-data persistor and one playback
// reporter per open. Two ways to run it (mc-auth --help says the same):
//
//   mc-auth <provisioning file> <CA file> <control URL>
// over the recording player. The device registers the account
// "QID-1"/"SQID-1" and prints "1" (a test peer's ready line), then runs
// commands from standard input, one a line:
//   cache-type <n>        the manifest type the cache prefetches and keeps
//   schedule <movie>...   prefetch these titles, in this priority order
//   wait-cached <n>       until the cache holds n entries (30 s at most)
//   open <movie> <session>
//   play <ms> | skip <ms> | pause | unpause | stop | close | drain
//
//   mc-auth play <movie> <provisioning file> <CA file> <control URL>
// plays one catalogue title through the streaming player and the device
// library into the simulated TV (qoxsim, started here: MC_AUTH_QOXSIM names
// another binary) to its end, then closes. "quit" on standard input or
// Ctrl-C closes it early. The last line is the summary {"played": movie,
// "result": hex code, "fed": {"video"|"audio": {"headers": [sha256],
// "fragments": [sha256]}}} of what the device accepted; once the title is
// open a {"tracks": ...} line lists its audio and subtitle tracks, its
// preferred pairs and the tracks chosen. Exit status: 0
// played to the end or quit, 1 the title failed, 2 bad usage, 130 Ctrl-C.
//
// Every line written is one JSON object: {"reply": command, "result": hex
// code, "ms": duration}, {"event": listener line, "session": id} or
// {"record": type, "tags": {...}} for the playback records "startplay" and
// "endplay". With MC_AUTH_LOG set every log record goes to standard error.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "ASPlayer.h"
#include "AdaptiveStreamingPlayer.h"
#include "AnswerOutput.h"
#include "CQoxPluginWrapper.h"
#include "Configuration.h"
#include "DeviceAccounts.h"
#include "HttpLib.h"
#include "Log.h"
#include "LogSink.h"
#include "ManifestCache.h"
#include "MediaControl.h"
#include "OpenSSLLib.h"
#include "PeriodicWorker.h"
#include "PlaybackDevice.h"
#include "PlaybackReporter.h"
#include "PublishedSlices.h"
#include "QoxSimulator.h"
#include "RecordingMediaListener.h"
#include "RecordingPlaybackDevice.h"
#include "RecordingPlayer.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "Variant.h"
#include "ZVErrorCode.h"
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

const char* const kUsage =
    "usage: mc-auth <provisioning file> <CA file> <control URL>\n"
    "         runs media-control commands from standard input over a recording player\n"
    "       mc-auth play <movie> <provisioning file> <CA file> <control URL>\n"
    "         plays catalogue title <movie> into the simulated TV to its end, then closes;\n"
    "         type \"quit\" (or press Ctrl-C) to close it early\n"
    "       mc-auth --help\n"
    "The device registers the account QID-1/SQID-1 at the control URL, trusting the CA file.\n"
    "Answers and events are JSON lines on standard output; the device library traces on standard error.\n"
    "Environment: MC_AUTH_QOXSIM the simulated TV's plug-in host (default: the one built with mc-auth),\n"
    "             MC_AUTH_LOG every log record to standard error.\n";

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) {
    interrupted.store(true);
}

// One line of standard input when one is there within waitMs; false on
// nothing or end of input.
bool readCommand(std::string& line, int waitMs) {
    static std::string pending;
    static bool ended = false;
    for (;;) {
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return true;
        }
        if (ended) return false;
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (poll(&in, 1, waitMs) <= 0) return false;
        char buffer[256];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            ended = true;
            if (pending.empty()) return false;
            pending += '\n';
        } else {
            pending.append(buffer, static_cast<size_t>(got));
        }
        waitMs = 0;
    }
}

// What the device accepted of one medium: its headers and its fragments.
base::Variant fedSummary(test::RecordingPlaybackDevice& tap, int32_t mediaType) {
    base::Variant::Array headers, fragments;
    tap.read([&] {
        for (const auto& header : tap.headers)
            if (header.mediaType == mediaType)
                headers.push_back(test::sha256Hex(std::string(header.bytes.begin(), header.bytes.end())));
        const std::string& bytes = tap.bytes[mediaType];
        std::vector<size_t> starts = tap.fragmentStarts[mediaType];
        starts.push_back(bytes.size());
        for (size_t i = 0; i + 1 < starts.size(); ++i)
            fragments.push_back(test::sha256Hex(bytes.substr(starts[i], starts[i + 1] - starts[i])));
        return 0;
    });
    return base::Variant::StringMap{{"headers", headers}, {"fragments", fragments}};
}

// The title's tracks as media control offers them, and the current choice:
// {"tracks": {"audio": [{"id", "language", "native", "disallowed": [ids],
// "default": id}], "subtitles": [{"id", "language"}], "pairs": [[audio,
// subtitle, order]], "audio_track": id, "subtitle_track": id or ""}}.
base::Variant tracksLine(mediacontrol::MediaControl& control) {
    base::Variant::Array audio, subtitles, pairs;
    const auto audioList = control.getAudioTrackList();
    const auto subtitleList = control.getSubtitleTrackList();
    for (const auto& track : audioList) {
        base::Variant::Array disallowed;
        for (const std::string& id : track.disallowedSubtitleTracks) disallowed.push_back(id);
        audio.push_back(base::Variant::StringMap{{"id", track.id},
                                                 {"language", track.language},
                                                 {"native", track.isNative},
                                                 {"disallowed", disallowed},
                                                 {"default", track.defaultSubtitleTrack}});
    }
    for (const auto& track : subtitleList)
        subtitles.push_back(base::Variant::StringMap{{"id", track.id}, {"language", track.language}});
    for (const auto& pair : control.getDefaultTrackOrderList())
        pairs.push_back(base::Variant::Array{pair.audioTrackId, pair.subtitleTrackId,
                                             static_cast<long long>(pair.preferenceOrder)});
    const auto idAt = [](const auto& list, int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < list.size() ? list[size_t(index)].id
                                                                      : std::string();
    };
    return base::Variant::StringMap{
        {"tracks", base::Variant::StringMap{
                       {"audio", audio},
                       {"subtitles", subtitles},
                       {"pairs", pairs},
                       {"audio_track", idAt(audioList, control.getCurrentAudioTrack())},
                       {"subtitle_track", idAt(subtitleList, control.getCurrentSubtitleTrack())}}}};
}

// The device with its account, the persistor and the manifest cache: what
// both ways of running share.
struct Device {
    Device(const std::string& provisioning, const std::string& controlUrl)
        : cacheSet(setCachePath(dir)),
          lib(dir, provisioning),
          observer(std::make_shared<test::RecordingZelpHandler>(&lib)) {
        lib.getSystemData()->setZelpUrl(controlUrl);
    }
    bool start() {
        std::string account;
        if (!lib.getDeviceAccounts()->createAccount(account).ok() ||
            !lib.getDeviceAccounts()->selectAccount(account).ok())
            return false;
        {
            zelp::ZelpRegister registration(&lib);
            zelp::Zelp engine(observer);
            const ZVErr registered = registration.tokenActivate("QID-1", "SQID-1", engine);
            if (!registered.ok()) {
                std::cerr << "mc-auth: registration at the control server failed: " << registered.toString()
                          << "\n";
                return false;
            }
        }
        base::Log::addSink(sink, false);
        zelp::ZelpWorkerEngine::install();
        worker = std::make_shared<util::PeriodicWorker>(observer);
        persistor = std::make_shared<zelp::ZelpPlaydataPersistor>(observer, worker);
        lib.setPlaydataPersistor(persistor);
        cache = std::make_shared<mediacontrol::ManifestCache>(&lib, mediacontrol::AuthCache::WorkerSource(),
                                                              0, 0xFFFFFFFF);
        cache->setZelpHandler(observer);
        return true;
    }
    void stop() {
        if (cache) {
            cache->stop();
            cache->waitForThread();
        }
        if (persistor) persistor->stop();
        if (worker) worker->stop();
        base::Log::removeSink(sink);
    }
    // A listener that writes every event out.
    std::shared_ptr<test::RecordingMediaListener> listener() {
        const auto made = std::make_shared<test::RecordingMediaListener>();
        made->onEvent = [](uint64_t session, const std::string& line) {
            emit(base::Variant::StringMap{{"event", line}, {"session", static_cast<long long>(session)}});
        };
        return made;
    }

    static bool setCachePath(const test::TempDir& folder) {
        base::Configuration::cachePath = folder.path() + "/cache";
        return true;
    }

    test::TempDir dir;
    const bool cacheSet;
    test::ZelpLibStandIn lib;
    const std::shared_ptr<test::RecordingZelpHandler> observer;
    const std::shared_ptr<RecordSink> sink = std::make_shared<RecordSink>();
    std::shared_ptr<util::PeriodicWorker> worker;
    std::shared_ptr<zelp::ZelpPlaydataPersistor> persistor;
    std::shared_ptr<mediacontrol::ManifestCache> cache;
};

int runCommands(Device& device) {
    const auto player = std::make_shared<test::RecordingPlayer>();
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> place =
        std::make_shared<mediacontrol::ASPlayer>(player);
    mediacontrol::MediaControlCore core;
    core.lib = &device.lib;
    core.player = &place;
    auto control = std::make_unique<mediacontrol::MediaControl>(core, device.cache);
    control->addListener(device.listener());
    emit(base::Variant(1LL));

    const auto& cache = device.cache;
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
            result = control->open(movie, 0, 1, reporter, device.observer, session, 0, false, "", "", nullptr,
                                   false);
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
    return 0;
}

// The session's end as the listener reports it.
struct PlayOutcome {
    std::atomic<bool> ended{false};
    std::atomic<bool> failed{false};
    std::atomic<uint32_t> error{0};
};

int playMovie(Device& device, uint32_t movie) {
    const char* configured = std::getenv("MC_AUTH_QOXSIM");
    const std::string qoxsim = configured && *configured ? configured : quorvex::test::programPath("qoxsim");
    const std::string tv = device.dir.path() + "/tv";
    if (mkdir(tv.c_str(), 0700) != 0) return 1;
    qox::QoxSimulator simulator;
    if (!simulator.start(qoxsim, tv)) {
        std::cerr << "mc-auth: the simulated TV (" << qoxsim << ") did not start\n";
        return 1;
    }
    qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());

    mediacontrol::AdaptiveStreamingPlayer::Environment environment;
    const auto tap = std::make_shared<test::RecordingPlaybackDevice>(
        std::make_shared<device::PlaybackDevice>(device.lib.deviceLib->getESManager()));
    environment.device = tap;
    environment.bufferManager = device.lib.deviceLib->getBufferManager();
    environment.system = device.lib.getSystem();
    environment.sdkVersion = "4.0.64-release";
    auto player = std::make_shared<mediacontrol::AdaptiveStreamingPlayer>(device.lib, environment);
    std::shared_ptr<mediacontrol::IAdaptiveStreamingPlayer> place =
        std::make_shared<mediacontrol::ASPlayer>(player);
    mediacontrol::MediaControlCore core;
    core.lib = &device.lib;
    core.player = &place;
    auto control = std::make_unique<mediacontrol::MediaControl>(core, device.cache);

    const uint64_t session = 1;
    PlayOutcome outcome;
    const auto listener = device.listener();
    listener->onEvent = [&outcome, inner = listener->onEvent](uint64_t id, const std::string& line) {
        inner(id, line);
        if (line == "endOfStream") outcome.ended = true;
        if (line.compare(0, 6, "error ") == 0) {
            outcome.failed = true;
            outcome.error = static_cast<uint32_t>(std::strtoul(line.c_str() + 6, nullptr, 0));
        }
    };
    control->addListener(listener);

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    ZVErr result;
    bool quit = false;
    // Waits for done, a failure, "quit" or Ctrl-C: false unless done came.
    auto await = [&](const std::function<bool()>& done) {
        for (;;) {
            if (done()) return true;
            if (outcome.failed || interrupted) return false;
            std::string line;
            if (readCommand(line, 50)) {
                std::istringstream words(line);
                std::string command;
                words >> command;
                if (command == "quit" || command == "q") {
                    quit = true;
                    return false;
                }
                if (!command.empty())
                    std::cerr << "mc-auth: \"" << command
                              << "\" is not a command while playing; \"quit\" closes\n";
            }
        }
    };

    auto reporter = std::make_shared<zoklog::PlaybackReporter>(nullptr, static_cast<int32_t>(movie));
    result = control->open(movie, 0, 1, reporter, device.observer, session, 0, false, "", "", nullptr, false);
    const bool opened = result.ok();
    emit(base::Variant::StringMap{{"reply", "open"}, {"result", hex(result.code())}});
    if (!result.ok()) {
        std::cerr << "mc-auth: movie " << movie << " could not be opened"
                  << (result.code() == ZVErr_MC_AuthFailure ? " (the control server did not authorise it)"
                                                            : "")
                  << ": " << result.toString() << "\n";
    } else if (await([&] { return control->getState() == mediacontrol::PLAYER_STOPPED; })) {
        emit(tracksLine(*control));
        result = control->play(ScaledTime(0, 1));
        emit(base::Variant::StringMap{{"reply", "play"}, {"result", hex(result.code())}});
        if (result.ok()) await([&] { return outcome.ended.load(); });
    }
    if (result.ok() && outcome.failed) result = ZVErr(outcome.error.load());
    control->close();
    emit(base::Variant::StringMap{{"reply", "close"}, {"result", hex(0)}});
    if (opened && outcome.failed)
        std::cerr << "mc-auth: movie " << movie << " failed while playing: " << hex(outcome.error.load())
                  << "\n";

    control.reset();
    place.reset();
    player.reset();
    emit(base::Variant::StringMap{
        {"played", static_cast<long long>(movie)},
        {"result", hex(result.code())},
        {"fed", base::Variant::StringMap{{"video", fedSummary(*tap, 1)}, {"audio", fedSummary(*tap, 0)}}}});
    qox::CQoxPluginWrapper::setPluginSocket(std::string());
    simulator.stop();
    if (interrupted) return 130;
    if (quit) return 0;
    return result.ok() && outcome.ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
        std::cout << kUsage;
        return 0;
    }
    bool play = !args.empty() && args[0] == "play";
    uint32_t movie = 0;
    if (play) {
        if (args.size() != 5) {
            std::cerr << "mc-auth play: needs a movie id and the three device arguments\n" << kUsage;
            return 2;
        }
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(args[1].c_str(), &end, 10);
        if (args[1].empty() || *end || errno || value > 0xFFFFFFFFull || args[1][0] == '-') {
            std::cerr << "mc-auth play: the movie id \"" << args[1]
                      << "\" is not a number (0 to 4294967295)\n";
            return 2;
        }
        movie = static_cast<uint32_t>(value);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 3) {
        std::cerr << kUsage;
        return 2;
    }
    for (const std::string& file : {args[0], args[1]}) {
        if (access(file.c_str(), R_OK) != 0) {
            std::cerr << "mc-auth: cannot read " << file << ": " << std::strerror(errno) << "\n";
            return 2;
        }
    }
    answers = test::takeStandardOutputForAnswers();
    if (!answers) return 1;
    std::vector<unsigned char> seed(64);
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(seed.data()), 64);
    if (!crypto::OpenSSLLib::init(seed).ok()) return 1;
    base::Time::setCurrentTime(base::Time(static_cast<uint64_t>(time(nullptr)) * 1000));
    const std::string pem = readFile(args[1]);
    net::HttpLib http;
    if (!http.init(pem.data(), static_cast<int32_t>(pem.size())).ok()) {
        std::cerr << "mc-auth: " << args[1] << " holds no usable CA certificate\n";
        return 2;
    }
    net::HttpLib::setInstance(&http);

    int status = 1;
    {
        Device device(readFile(args[0]), args[2]);
        if (device.start()) status = play ? playMovie(device, movie) : runCommands(device);
        device.stop();
    }
    net::HttpLib::setInstance(nullptr);
    return status;
}
