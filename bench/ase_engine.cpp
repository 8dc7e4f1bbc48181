// The whole streaming engine (ase-session: manifest, selection, request
// manager with its 30 ms pass, downloaders, sink) playing a title from one
// nginx location, against libcurl fetching the ranges the engine asked for,
// as nginx logged them, on as many kept-alive connections, in the same run.
// Loopback shaped by tbf in a network namespace of its own to 8, 20 and 50
// Mbit/s, then unshaped. Prints MB/s and the download thread's CPU ms per MB
// of each (curl runs on the measuring thread).
//   ase_engine [title seconds (default 20)] [video kbit/s (default 6000)]
// Needs root, nginx, tc and ffmpeg (the title is made at start).
#include <curl/curl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "DownloadDriver.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TestPaths.h"
#include "Variant.h"

using namespace quorvex;

namespace {

struct Range {
    std::string path;
    std::string bytes;  // "a-b" or "a-"
};

struct Figures {
    double megabytes = 0;
    double seconds = 0;
    double cpuMs = 0;
    bool ok = false;
};

double threadCpuMs() {
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool runCommand(const std::string& line) {
    return std::system(line.c_str()) == 0;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The answer ase-session reads: one location, one video and one audio stream.
std::string manifest(uint16_t port, const std::string& video, int kbit) {
    auto stream = [&](const char* key, const std::string& name, const char* mime, int rate) {
        return std::string("{\"streamKey\":\"") + key + "\",\"contentProfile\":0,\"mimeType\":\"" + mime +
               "\",\"bitrate\":" + std::to_string(rate) +
               ",\"width\":480,\"height\":270,\"urls\":[{\"url\":\"http://127.0.0.1:" + std::to_string(port) +
               "/" + name + "\",\"locationId\":\"loc0\",\"cdnId\":1}]}";
    };
    return "ok "
           "{\"movieId\":\"1\",\"servingLocations\":[{\"id\":\"loc0\",\"rank\":1,\"level\":1,\"weight\":100}]"
           ","
           "\"servers\":[{\"id\":1,\"name\":\"s0\",\"type\":\"open\",\"locationId\":\"loc0\",\"rank\":1,"
           "\"lowGrade\":false}],\"tracks\":[{\"trackId\":\"v\",\"type\":1,\"streams\":[" +
           stream("video", video, "video/x-qvrx-mp4", kbit) +
           "]},{\"trackId\":\"a\",\"type\":0,\"streams\":[" +
           stream("audio", "vendor_audio.mp4", "audio/mp4", 96) + "]}]}";
}

// Successful requests of the access log and how many connections served them:
// <connection> <requests> <pipe> <status> <bytes> "<range>" "<request>".
std::vector<Range> loggedRanges(const std::string& log, int& connections, double& megabytes) {
    std::vector<Range> ranges;
    std::set<std::string> seen;
    megabytes = 0;
    std::istringstream lines(readAll(log));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string connection, requests, pipe, status, sent;
        fields >> connection >> requests >> pipe >> status >> sent;
        const size_t open = line.find("\"bytes=");
        const size_t get = line.find("\"GET ");
        if ((status != "206" && status != "200") || open == std::string::npos || get == std::string::npos)
            continue;
        const std::string bytes = line.substr(open + 7, line.find('"', open + 1) - open - 7);
        const size_t pathEnd = line.find(' ', get + 5);
        ranges.push_back({line.substr(get + 5, pathEnd - get - 5), bytes});
        seen.insert(connection);
        megabytes += std::atof(sent.c_str()) / 1e6;
    }
    connections = static_cast<int>(seen.size());
    return ranges;
}

Figures runEngine(const std::string& folder, uint16_t port, int seconds, int kbit, std::string& log) {
    Figures figures;
    const std::string answer = folder + "/answer.txt";
    std::ofstream(answer) << manifest(port, "ladder_" + std::to_string(kbit) + ".mp4", kbit);
    // A fast sink: play never holds the downloads back.
    const std::string line = quorvex::test::programPath("ase-session") + " --manifest " + answer +
                             " --video 0 --audio 1 --fragment-ms 1000 --rate 8 --seconds 300 --duration-ms " +
                             std::to_string(seconds * 1000);
    FILE* out = popen(line.c_str(), "r");
    if (!out) return figures;
    std::string last;
    char buffer[65536];
    while (fgets(buffer, sizeof buffer, out)) last = buffer;
    if (pclose(out) != 0) return figures;
    std::istringstream json(last);
    const base::Variant summary = base::Variant::fromJSON(json)["summary"];
    const long long downloadMs = summary["downloadMs"].integer();
    if (downloadMs <= 0 || summary["mismatches"].integer() != 0 || summary["missing"].integer() != 0)
        return figures;
    int connections = 0;
    loggedRanges(log, connections, figures.megabytes);
    figures.seconds = double(downloadMs) / 1e3;
    figures.cpuMs = double(summary["downloadCpuMs"].integer());
    figures.ok = true;
    return figures;
}

// The same ranges on that many kept-alive connections of one multi handle;
// each easy handle takes the next range when its transfer is done.
Figures runCurl(uint16_t port, const std::vector<Range>& ranges, int connections) {
    Figures figures;
    size_t bytes = 0;
    auto collect = [](char*, size_t size, size_t n, void* total) {
        *static_cast<size_t*>(total) += size * n;
        return size * n;
    };
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const double cpu = threadCpuMs();
    const auto start = std::chrono::steady_clock::now();
    CURLM* multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    std::vector<CURL*> handles;
    std::vector<std::string> urls(ranges.size());
    size_t next = 0;
    auto take = [&](CURL* easy) {
        urls[next] = base + ranges[next].path;
        curl_easy_setopt(easy, CURLOPT_URL, urls[next].c_str());
        curl_easy_setopt(easy, CURLOPT_RANGE, ranges[next].bytes.c_str());
        ++next;
        curl_multi_add_handle(multi, easy);
    };
    for (int i = 0; i < connections && next < ranges.size(); ++i) {
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bytes);
        handles.push_back(easy);
        take(easy);
    }
    bool ok = true;
    size_t finished = 0;
    while (finished < ranges.size()) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            ok = ok && message->data.result == CURLE_OK;
            CURL* easy = message->easy_handle;
            curl_multi_remove_handle(multi, easy);
            ++finished;
            if (next < ranges.size()) take(easy);
        }
        if (finished < ranges.size()) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : handles) curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    figures.cpuMs = threadCpuMs() - cpu;
    figures.megabytes = double(bytes) / 1e6;
    figures.ok = ok;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? atoi(argv[1]) : 20;
    const int kbit = argc > 2 ? atoi(argv[2]) : 6000;
    char folderName[] = "/tmp/ase_engine.XXXXXX";
    if (!mkdtemp(folderName)) return 1;
    const std::string folder = folderName;
    const std::string mktitle = "/usr/bin/python3 " + quorvex::test::sourcePath("tests/media/mktitle.py") +
                                " " + folder + " --seconds " + std::to_string(seconds);
    if (!runCommand(mktitle + " --ladder " + std::to_string(kbit) + " >/dev/null") ||
        !runCommand(mktitle + " --only vendor_audio >/dev/null")) {
        fprintf(stderr, "the title was not made (ffmpeg?)\n");
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    printf("title %d s, video %d kbit/s + audio; engine from open to the last byte, curl the same ranges\n",
           seconds, kbit);
    // A smoke run plays at one shaped rate.
    const std::vector<const char*> rates =
        bench::smokeOr<std::vector<const char*>>({"8", "20", "50", ""}, {"50"});
    for (const char* rate : rates) {
        test::NetNamespace ns;
        std::string why;
        if (!ns.create(&why)) {
            fprintf(stderr, "no namespace: %s\n", why.c_str());
            runCommand("rm -rf " + folder);
            return bench::cannotRun(1, "ase_engine", "needs root (a network namespace)");
        }
        if (*rate && !ase::test::shapeLoopback(ns, rate)) {
            fprintf(stderr, "tc refused the rate\n");
            return 1;
        }
        test::NetNamespace::Enter inside(ns);
        if (!inside.ok()) return 1;
        test::PeerProcess nginx;
        if (!nginx.startPython(quorvex::test::sourcePath("tests/peers/nginx_peer.py"),
                               {"--size", "0", "--serve", folder + "/ladder_" + std::to_string(kbit) + ".mp4",
                                "--serve", folder + "/vendor_audio.mp4"})) {
            fprintf(stderr, "nginx did not start\n");
            return 1;
        }
        std::string log = nginx.readValue("log");
        const Figures engine = runEngine(folder, nginx.port(), seconds, kbit, log);
        int connections = 0;
        double logged = 0;
        const std::vector<Range> ranges = loggedRanges(log, connections, logged);
        const Figures curl = runCurl(nginx.port(), ranges, connections);
        if (!engine.ok || !curl.ok) {
            fprintf(stderr, "a run failed (engine %d, curl %d)\n", engine.ok, curl.ok);
            return 1;
        }
        const double engineRate = engine.megabytes / engine.seconds;
        const double curlRate = curl.megabytes / curl.seconds;
        printf(
            "%-9s %2d conn %zu ranges %.1f MB: engine %6.2f MB/s %6.2f CPU ms/MB | curl %6.2f MB/s %6.2f CPU "
            "ms/MB | ratio %.2f\n",
            *rate ? (std::string(rate) + " Mbit/s").c_str() : "unshaped", connections, ranges.size(),
            engine.megabytes, engineRate, engine.cpuMs / engine.megabytes, curlRate,
            curl.cpuMs / curl.megabytes, engineRate / curlRate);
    }
    curl_global_cleanup();
    runCommand("rm -rf " + folder);
    return 0;
}
