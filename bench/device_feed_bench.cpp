// The whole feeding path below media control (playback device, demultiplexer,
// ES manager, stream players, sample writer, plug-in adapter) into the
// simulated TV player, against real-time consumption.
//   device_feed_bench [SECONDS]
// ffmpeg makes 1080p H.264 titles (8 Mbit/s, B-frames, one key frame a
// second) at 25 and 50 fps and a 48 kHz AAC track, SECONDS long (10). The
// simulator runs with "lead_ms" far beyond the title, so its queues are
// emptied at every tick of its clock and never hold the feeding back: what
// is measured is how fast the device path can hand samples over. All
// fragments go to the device in 64 KiB blocks as fast as it takes them.
//
// Figures per title:
//  - video samples/s between the first and the last submitted picture, and
//    the headroom factor (that rate over the frame rate), beside the ceiling
//    the video loop's fixed sleep per pass allows, and the pass split into
//    that sleep, the two plug-in calls and the rest;
//  - the whole title: media seconds over wall seconds from the first block
//    to the last picture;
//  - CPU per sample (ours: this process; the simulator's beside it) and
//    per thread of ours.
// The players' console lines go to /dev/null while measuring.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSmoke.h"
#include "CQoxPluginWrapper.h"
#include "ESManagerNative.h"
#include "ESPlayerEmpConnection.h"
#include "ESPlayerNative.h"
#include "IESPlayerEmp.h"
#include "PlaybackDevice.h"
#include "ProcessRunner.h"
#include "QoxSimulator.h"
#include "TempDir.h"
#include "TestPaths.h"
#include "TitleFragments.h"

using namespace quorvex::device;
using esplayer::IESPlayerEmp;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What the plug-in connections of the stream players were handed: counts and
// times of the submitted samples, shared by every connection.
struct SubmitLog {
    std::atomic<uint64_t> video{0}, audio{0};
    std::atomic<bool> videoEnded{false};
    std::atomic<int64_t> firstVideoNs{0}, lastVideoNs{0}, lastAudioNs{0};
    // Wall time the video loop spent in its two plug-in calls per pass.
    std::atomic<int64_t> videoQueueCallNs{0}, videoSubmitCallNs{0};
    std::atomic<uint64_t> videoQueueCalls{0};

    static int64_t now() { return Clock::now().time_since_epoch().count(); }
    void reset() {
        video = audio = 0;
        videoEnded = false;
        firstVideoNs = lastVideoNs = lastAudioNs = 0;
        videoQueueCallNs = videoSubmitCallNs = 0;
        videoQueueCalls = 0;
    }
};
SubmitLog submits;

// The real connection with the accepted submissions written down.
class CountingConnection : public IESPlayerEmp {
public:
    bool SetESPlayerEmpCaller(int32_t caller) override { return inner.SetESPlayerEmpCaller(caller); }
    bool SetESPlayerCallback(esplayer::IESPlayerCallback* callback) override {
        return inner.SetESPlayerCallback(callback);
    }
    std::unique_ptr<IPacketWriter> createWriter(int32_t format3D, uint32_t shmSize) override {
        return inner.createWriter(format3D, shmSize);
    }
    bool Init() override { return inner.Init(); }
    bool Play() override { return inner.Play(); }
    bool Pause() override { return inner.Pause(); }
    bool Flush() override { return inner.Flush(); }
    bool FlushAudio() override { return inner.FlushAudio(); }
    bool Stop() override { return inner.Stop(); }
    bool SetOutputArea(const esplayer::IPlaybackGroup::Rect& area) override {
        return inner.SetOutputArea(area);
    }
    bool SetPixelAspectRatioInfo(const std::vector<esplayer::PixelAspectRatioInfo>& entries) override {
        return inner.SetPixelAspectRatioInfo(entries);
    }
    bool SetVideoStreamInfo(const esplayer::VideoAttributes* attributes, bool& set) override {
        return inner.SetVideoStreamInfo(attributes, set);
    }
    bool SetAudioStreamInfo(const esplayer::AudioAttributes* attributes, bool& set) override {
        return inner.SetAudioStreamInfo(attributes, set);
    }
    bool SubmitPacketVideo(IPacketWriter* writer, bool& set, int32_t format3D) override {
        video = true;
        const int64_t begin = SubmitLog::now();
        const bool taken = inner.SubmitPacketVideo(writer, set, format3D);
        submits.videoSubmitCallNs += SubmitLog::now() - begin;
        if (taken && !writer) submits.videoEnded = true;
        if (taken && writer) {
            const int64_t at = SubmitLog::now();
            int64_t none = 0;
            submits.firstVideoNs.compare_exchange_strong(none, at);
            submits.lastVideoNs = at;
            ++submits.video;
        }
        return taken;
    }
    bool SubmitPacketAudio(IPacketWriter* writer, bool& set) override {
        const bool taken = inner.SubmitPacketAudio(writer, set);
        if (taken && writer) {
            submits.lastAudioNs = SubmitLog::now();
            ++submits.audio;
        }
        return taken;
    }
    bool GetNumberOfPacketsInPktQueue(int32_t& count) override {
        const int64_t begin = SubmitLog::now();
        const bool ok = inner.GetNumberOfPacketsInPktQueue(count);
        if (video) {
            submits.videoQueueCallNs += SubmitLog::now() - begin;
            ++submits.videoQueueCalls;
        }
        return ok;
    }
    bool GetCurrentPosition(int64_t& position) override { return inner.GetCurrentPosition(position); }

private:
    esplayer::ESPlayerEmpConnection inner;
    std::atomic<bool> video{false};
};

// A fragmented title as media control hands it over: header, fragments,
// and each fragment's start time as ffprobe reports it.
struct Title {
    test::SplitTitle split;
    std::vector<uint32_t> times;
    uint64_t samples = 0;
};

bool readTitle(const std::string& path, bool video, Title& title) {
    title.split = test::splitTitle(test::readFile(path));
    const auto packets = test::probePackets(path);
    title.samples = packets.size();
    if (video) {
        for (const auto& packet : packets)
            if (packet.key) title.times.push_back(uint32_t(std::max<int64_t>(0, packet.ptsMs)));
    } else {
        size_t index = 0;
        for (const std::string& fragment : title.split.fragments) {
            title.times.push_back(
                index < packets.size() ? uint32_t(std::max<int64_t>(0, packets[index].ptsMs)) : 0);
            index += test::readBE32(fragment, fragment.find("trun") + 8);
        }
    }
    return !title.split.header.empty() && !title.split.fragments.empty() &&
           title.times.size() == title.split.fragments.size();
}

// A smoke run's pictures are a sixteenth of the size.
bool makeVideo(const std::string& path, int fps, int secs) {
    const std::string rate = std::to_string(fps);
    const std::string size = bench::smokeOr<std::string>("1920x1080", "480x270");
    return quorvex::test::runCommand({"ffmpeg",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "testsrc2=s=" + size + ":r=" + rate,
                                      "-t",
                                      std::to_string(secs),
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-b:v",
                                      "8M",
                                      "-bf",
                                      "2",
                                      "-g",
                                      rate,
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-movflags",
                                      "+frag_keyframe+empty_moov+default_base_moof",
                                      path})
               .exitCode == 0;
}

bool makeAudio(const std::string& path, int secs) {
    return quorvex::test::runCommand({"ffmpeg",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-y",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      "sine=frequency=440:sample_rate=48000",
                                      "-t",
                                      std::to_string(secs),
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "128k",
                                      "-frag_duration",
                                      "1000000",
                                      "-movflags",
                                      "+empty_moov+default_base_moof",
                                      path})
               .exitCode == 0;
}

double cpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process or thread has used so far, from its /proc stat file.
double statCpu(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < text.size()) {
        const size_t space = text.find(' ', at);
        fields.push_back(text.substr(at, space - at));
        if (space == std::string::npos) break;
        at = space + 1;
    }
    // utime and stime are fields 14 and 15 of the line; 3 is the first here.
    if (fields.size() < 13) return 0;
    return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

double processCpu(pid_t pid) {
    return statCpu("/proc/" + std::to_string(pid) + "/stat");
}

// CPU seconds of each of our threads by id, with its name.
std::map<std::string, std::pair<std::string, double>> threadCpu() {
    std::map<std::string, std::pair<std::string, double>> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream in(task + "/comm");
        std::string name;
        std::getline(in, name);
        // schedstat's first field: nanoseconds on a CPU, finer than stat's ticks.
        std::ifstream sched(task + "/schedstat");
        double ns = 0;
        sched >> ns;
        // Threads started without a name carry the program's: the plug-in
        // connections' event readers.
        if (std::atoi(entry->d_name) == getpid())
            name = "main";
        else if (name == "device_feed_ben")
            name = "events";
        threads[entry->d_name] = {name, ns / 1e9};
    }
    closedir(dir);
    return threads;
}

struct Run {
    bool ok = false;
    double videoRate = 0;     // pictures per second, first to last picture
    double wholeSeconds = 0;  // first block to the last picture
    double audioSeconds = 0;  // first block to the last audio sample
    uint64_t video = 0, audio = 0;
    double queueCallMs = 0, submitCallMs = 0;  // per video pass
    double ourCpu = 0, simCpu = 0;
    std::map<std::string, double> byThread;  // CPU seconds by thread name
    std::map<std::string, int> threadCount;
};

Run feedTitle(const std::string& qoxsim, const Title& video, const Title& audio) {
    Run run;
    quorvex::test::TempDir simFolder;
    qox::QoxSimulator simulator;
    if (!simulator.start(qoxsim, simFolder.path(), {"lead_ms=100000000", "underflow_ms=100000000"})) {
        std::fprintf(stderr, "qoxsim did not start\n");
        return run;
    }
    qox::CQoxPluginWrapper::setPluginSocket(simulator.socketPath());
    submits.reset();
    IESPlayerEmp::setFactory([] { return std::unique_ptr<IESPlayerEmp>(new CountingConnection); });

    auto manager = std::make_shared<esplayer::ESManagerNative>();
    std::unique_ptr<PlaybackDevice> device(new PlaybackDevice(manager));
    IPlaybackDevice::StreamInfo a, v;
    a.mediaType = 0;
    v.mediaType = 1;
    v.width = 1920, v.height = 1080, v.pixelAspectRatioX = v.pixelAspectRatioY = 1;
    std::vector<uint8_t> videoHeader(video.split.header.begin(), video.split.header.end());
    std::vector<uint8_t> audioHeader(audio.split.header.begin(), audio.split.header.end());
    v.header = &videoHeader;
    uint32_t width = 0, height = 0;
    if (!device->open({a, v}, 0, width, height).ok() ||
        !device->feedStreamHeader(audioHeader, 0, 0, 0).ok()) {
        std::fprintf(stderr, "the device did not open\n");
        return run;
    }

    std::deque<uint8_t> inUse;
    constexpr size_t BLOCK = 64 * 1024;
    rusage before, after;
    const auto threadsBefore = threadCpu();
    getrusage(RUSAGE_SELF, &before);
    const double simBefore = processCpu(simulator.pid());
    const Clock::time_point start = Clock::now();
    bool playing = false;
    auto feed = [&](int mediaType, const std::string& fragment, uint32_t startTime) {
        for (size_t at = 0; at < fragment.size(); at += BLOCK) {
            inUse.push_back(1);
            Mp4Demultiplexer::DataBlock block;
            block.mediaType = mediaType;
            block.data = reinterpret_cast<const uint8_t*>(fragment.data()) + at;
            block.size = block.bufferLength = uint32_t(std::min(BLOCK, fragment.size() - at));
            block.startTime = startTime;
            block.flags = at == 0 ? Mp4Demultiplexer::DataBlock::FRAGMENT_START : 0;
            block.inUseFlag = &inUse.back();
            for (;;) {
                const quorvex::ZVErr fed = device->feedDataBlock(block, mediaType == 0 ? 0 : 1, 0, mediaType);
                if (fed.ok()) break;
                if (fed.code() != quorvex::ZVErr_Pending) return false;
                // Media control starts playback as soon as the device can.
                if (!playing) playing = device->setPlaybackState(1).ok();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return true;
    };
    const auto& videoFragments = video.split.fragments;
    const auto& audioFragments = audio.split.fragments;
    for (size_t f = 0; f < std::max(videoFragments.size(), audioFragments.size()); ++f) {
        if (f < videoFragments.size() && !feed(1, videoFragments[f], video.times[f])) return run;
        if (f < audioFragments.size() && !feed(0, audioFragments[f], audio.times[f])) return run;
    }
    device->endOfStream(0);
    device->endOfStream(1);
    // Done when the video's end of stream went out and the audio has been
    // quiet for a while (samples ahead of the first picture are dropped).
    const Clock::time_point limit = Clock::now() + std::chrono::seconds(120);
    while (Clock::now() < limit) {
        if (!playing) playing = device->setPlaybackState(1).ok();
        const int64_t now = SubmitLog::now();
        if (submits.videoEnded && submits.audio > 0 && now - submits.lastAudioNs > 300000000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    getrusage(RUSAGE_SELF, &after);
    for (const auto& thread : threadCpu()) {
        const auto was = threadsBefore.find(thread.first);
        ++run.threadCount[thread.second.first];
        run.byThread[thread.second.first] +=
            thread.second.second - (was == threadsBefore.end() ? 0 : was->second.second);
    }
    run.simCpu = processCpu(simulator.pid()) - simBefore;
    run.ourCpu = cpuSeconds(after) - cpuSeconds(before);
    int32_t eventType;
    int64_t p1, p2;
    std::string message;
    while (device->getEvent(eventType, p1, p2, message).ok())
        if (eventType == IPlaybackDevice::EVENT_ERROR)
            std::fprintf(stderr, "device error: %s\n", message.c_str());
    device->close();
    device.reset();
    manager.reset();
    IESPlayerEmp::setFactory(IESPlayerEmp::Factory());
    qox::CQoxPluginWrapper::setPluginSocket(std::string());
    const std::string report = simulator.control({"report"});
    if (!report.empty()) std::fprintf(stderr, "simulator oracle: %s\n", report.c_str());
    simulator.stop();

    const Clock::time_point epoch;
    run.video = submits.video;
    run.audio = submits.audio;
    if (submits.videoQueueCalls) run.queueCallMs = submits.videoQueueCallNs / 1e6 / submits.videoQueueCalls;
    if (run.video) run.submitCallMs = submits.videoSubmitCallNs / 1e6 / run.video;
    run.ok = submits.videoEnded && run.video == video.samples;
    const double span = (submits.lastVideoNs - submits.firstVideoNs) / 1e9;
    run.videoRate = span > 0 ? (run.video - 1) / span : 0;
    run.wholeSeconds = seconds(start, epoch + std::chrono::nanoseconds(submits.lastVideoNs.load()));
    run.audioSeconds = seconds(start, epoch + std::chrono::nanoseconds(submits.lastAudioNs.load()));
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int secs = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    quorvex::test::TempDir dir;
    Title audio;
    if (!makeAudio(dir.path() + "/audio.mp4", secs) || !readTitle(dir.path() + "/audio.mp4", false, audio)) {
        std::fprintf(stderr, "ffmpeg could not make the audio track\n");
        return 1;
    }
    const double ceiling = 1000.0 / esplayer::ESPlayerTiming::WAIT_WHILE_SHORT;
    std::printf("title: %d s, 1080p H.264 8 Mbit/s (key frame every second), AAC 48 kHz %llu samples\n", secs,
                static_cast<unsigned long long>(audio.samples));
    std::printf("video loop ceiling: one picture per %llu ms pass = %.1f pictures/s\n",
                static_cast<unsigned long long>(esplayer::ESPlayerTiming::WAIT_WHILE_SHORT), ceiling);
    bool allOk = true;
    for (const int fps : {25, 50}) {
        const std::string path = dir.path() + "/video" + std::to_string(fps) + ".mp4";
        Title video;
        if (!makeVideo(path, fps, secs) || !readTitle(path, true, video)) {
            std::fprintf(stderr, "ffmpeg could not make the %d fps title\n", fps);
            return 1;
        }
        uint64_t bytes = 0;
        for (const std::string& fragment : video.split.fragments) bytes += fragment.size();
        // The players' console lines would otherwise be measured as terminal
        // output.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        const Run run = feedTitle(quorvex::test::programPath("qoxsim"), video, audio);
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(null);
        allOk = allOk && run.ok;
        const double audioRate = audio.samples * 1.0 / secs;
        std::printf("\n%d fps: %llu pictures (%.1f MB), sent %llu pictures, %llu audio samples%s\n", fps,
                    static_cast<unsigned long long>(video.samples), bytes / 1e6,
                    static_cast<unsigned long long>(run.video), static_cast<unsigned long long>(run.audio),
                    run.ok ? "" : "  (INCOMPLETE)");
        std::printf("  video: %.1f pictures/s = %.2fx real time (sleep ceiling %.2fx), %.2f ms per pass\n",
                    run.videoRate, run.videoRate / fps, ceiling / fps,
                    run.videoRate > 0 ? 1000 / run.videoRate : 0);
        if (run.videoRate > 0) {
            const double pass = 1000 / run.videoRate;
            std::printf(
                "  per pass: sleep %llu ms, queue-count call %.3f ms, submit call %.3f ms, the rest "
                "(sleep overrun, demultiplexing, copy) %.3f ms\n",
                static_cast<unsigned long long>(esplayer::ESPlayerTiming::WAIT_WHILE_SHORT), run.queueCallMs,
                run.submitCallMs,
                pass - esplayer::ESPlayerTiming::WAIT_WHILE_SHORT - run.queueCallMs - run.submitCallMs);
        }
        std::printf(
            "  whole title: %.2f s of media fed in %.2f s = %.2fx real time; audio done after %.2f s "
            "(%.2fx, %.1f samples/s against %.1f/s)\n",
            double(secs), run.wholeSeconds, secs / run.wholeSeconds, run.audioSeconds,
            secs / run.audioSeconds, run.audio / run.audioSeconds, audioRate);
        const double samples = double(run.video + run.audio);
        std::printf("  CPU: ours %.3f s = %.0f us per sample (%.1f%% of one core); simulator %.3f s\n",
                    run.ourCpu, samples > 0 ? run.ourCpu / samples * 1e6 : 0,
                    100 * run.ourCpu / run.wholeSeconds, run.simCpu);
        std::printf("  CPU by thread:");
        for (const auto& thread : run.byThread)
            if (thread.second >= 0.001)
                std::printf(" %s(%d) %.3f s", thread.first.c_str(), run.threadCount.at(thread.first),
                            thread.second);
        std::printf("\n");
    }
    return allOk ? 0 : 1;
}
