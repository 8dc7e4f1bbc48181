#include "HostileLocalClients.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestPaths.h"
#include "WaitFor.h"

namespace quorvex {
namespace test {

namespace {

std::string procPath(pid_t pid, const std::string& rest) {
    return "/proc/" + std::to_string(pid) + "/" + rest;
}

int descriptorsOf(pid_t pid) {
    int count = 0;
    if (DIR* dir = ::opendir(procPath(pid, "fd").c_str())) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// The process's threads of which the first line of their file name
// (comm, stat) holds.
int threadsOf(pid_t pid, const char* file, const std::function<bool(const std::string&)>& holds) {
    int count = 0;
    if (DIR* dir = ::opendir(procPath(pid, "task").c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream in(procPath(pid, std::string("task/") + entry->d_name + "/" + file));
            std::string line;
            std::getline(in, line);
            count += holds(line);
        }
        ::closedir(dir);
    }
    return count;
}

// The library's pool threads ("[BT]" and the program's name).
int poolThreadsOf(pid_t pid) {
    return threadsOf(pid, "comm", [](const std::string& name) { return name.rfind("[BT]", 0) == 0; });
}

// The process's threads that run or wait for a core now (state R).
int runnableThreadsOf(pid_t pid) {
    return threadsOf(pid, "stat", [](const std::string& stat) {
        const size_t close = stat.rfind(')');
        return close != std::string::npos && stat.compare(close, 3, ") R") == 0;
    });
}

int64_t residentKbOf(pid_t pid) {
    std::ifstream status(procPath(pid, "status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// The bytes of the memory files the process's descriptors hold.
int64_t memoryFilesOf(pid_t pid) {
    int64_t bytes = 0;
    const std::string folder = procPath(pid, "fd");
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const std::string path = folder + "/" + entry->d_name;
            char target[64] = {};
            struct stat node;
            if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "/memfd:", 7) == 0 && ::stat(path.c_str(), &node) == 0)
                bytes += node.st_size;
        }
        ::closedir(dir);
    }
    return bytes;
}

// "key value" in a line of words; -1 when the line has no such key.
int64_t field(const std::string& line, const std::string& key) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word != key) continue;
        long long value = -1;
        words >> value;
        return value;
    }
    return -1;
}

RootCalls parseMeasured(const std::string& line, int calls) {
    RootCalls measured;
    measured.calls = calls;
    if (line.rfind("measured ", 0) != 0) {
        measured.failed = calls;
        return measured;
    }
    measured.answered = static_cast<int>(field(line, "answered"));
    measured.failed = static_cast<int>(field(line, "failed"));
    measured.p50Us = field(line, "p50");
    measured.p99Us = field(line, "p99");
    measured.maxUs = field(line, "max");
    measured.spinUs = field(line, "spin");
    measured.spinBaseUs = field(line, "base");
    return measured;
}

// Whether the process has ended (a zombie, or gone).
bool ended(pid_t pid) {
    std::ifstream stat(procPath(pid, "stat"));
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

// The first line of a launched kit process that starts with prefix, the
// library's banner (blank lines too) and other lines passed over; empty
// when it ended first or none came in time.
std::string lineStarting(PeerProcess& process, const std::string& prefix, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count());
        const std::string line = process.readLine(std::max(left, 1));
        if (!line.empty() && line.rfind(prefix, 0) == 0) return line;
        if (!line.empty() || (process.pid() > 0 && !ended(process.pid()))) continue;
        // Ended: what it printed before is still there to read.
        for (std::string rest = process.readLine(50); !rest.empty(); rest = process.readLine(50))
            if (rest.rfind(prefix, 0) == 0) return rest;
        return std::string();
    }
    return std::string();
}

std::string ms(int64_t us) {
    if (us < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, us < 10000 ? "%.1f" : "%.0f", us / 1000.0);
    return text;
}

std::string slowedBy(const RootCalls& calls) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", calls.slowdown());
    return text;
}

// Root's calls beside the load without the attack, where measured.
std::string loadedBy(const RootCalls& loaded) {
    if (loaded.calls == 0) return std::string();
    return "; loaded x" + std::to_string(loaded.loadThreads) + " " + ms(loaded.p50Us) + "/" +
           ms(loaded.maxUs) + " (" + std::to_string(loaded.failed) + ")";
}

std::string mib(int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bytes / 1048576.0);
    return text;
}

}  // namespace

const char* localShapeName(LocalShape shape) {
    switch (shape) {
        case LocalShape::NestedFlood:
            return "nested-flood";
        case LocalShape::NestedLong:
            return "nested-long";
        case LocalShape::NestedNever:
            return "nested-never";
        case LocalShape::NestedDeep:
            return "nested-deep";
        case LocalShape::Deaths:
            return "deaths";
        case LocalShape::DeepDeaths:
            return "deep-deaths";
        case LocalShape::UnreadReplies:
            return "unread-replies";
        case LocalShape::DeadReturns:
            return "dead-returns";
        case LocalShape::ParkedWaits:
            return "parked-waits";
        case LocalShape::Names:
            return "names";
        case LocalShape::Handles:
            return "handles";
        case LocalShape::Storms:
            return "storms";
        case LocalShape::UnreadAnswers:
            return "unread-answers";
        case LocalShape::SlowReaders:
            return "slow-readers";
        case LocalShape::Begun:
            return "begun";
        case LocalShape::OneWrite:
            return "one-write";
        case LocalShape::Growing:
            return "growing";
        case LocalShape::EveryBound:
            return "every-bound";
    }
    return "?";
}

struct HostileLocalClients::Sample {
    int pool = 0;
    int fds = 0;
    int64_t rssKb = 0;
    int64_t heap = -1;
    int64_t files = 0;
};

HostileLocalClients::Sample HostileLocalClients::sample() const {
    // The run's thread and the sampler's both ask; the broker's heap is told
    // one question at a time.
    std::lock_guard<std::mutex> hold(m_sampleLock);
    Sample now;
    now.pool = poolThreadsOf(m_service.pid);
    now.fds = descriptorsOf(m_service.pid);
    now.rssKb = residentKbOf(m_broker);
    now.heap = m_brokerHeap ? m_brokerHeap() : -1;
    now.files = memoryFilesOf(m_broker);
    return now;
}

HostileLocalClients::HostileLocalClients(pid_t broker, const CallbackService& service,
                                         std::function<int64_t()> brokerHeap)
    : m_broker(broker), m_service(service), m_brokerHeap(std::move(brokerHeap)) {
    // Other users run it from a copy they may read: the clone may lie in a
    // folder that only its owner enters (root's home).
    const std::string program = programPath("zqhostile");
    m_copy = std::make_unique<TempDir>();
    m_program = m_copy->path() + "/zqhostile";
    std::error_code error;
    if (!std::filesystem::copy_file(program, m_program, error) ||
        ::chmod(m_copy->path().c_str(), 0755) != 0 || ::chmod(m_program.c_str(), 0755) != 0)
        return;
    if (!m_root.launch({program, "-zqbinder", "root-calls", service.profile, service.name}) ||
        lineStarting(m_root, "ready", kHangMs).empty())
        return;
    m_reference = measure(40, 10);
    m_ready = m_reference.failed == 0;
}

HostileLocalClients::~HostileLocalClients() = default;

bool HostileLocalClients::fullScale() {
    const char* value = std::getenv("ZV_LONG_TESTS");
    return value && std::string(value) == "1";
}

RootCalls HostileLocalClients::measure(int calls, int gapMs) {
    // Each call is given up after 2 s: the answer comes within the calls'
    // time and that, or the client hangs.
    const int bound = calls * (gapMs + 2000) + kHangMs;
    const std::string line =
        m_root.command("measure " + std::to_string(calls) + " " + std::to_string(gapMs), bound);
    return parseMeasured(line, calls);
}

LocalAttackRow HostileLocalClients::run(const LocalAttack& attack, int calls, int gapMs) {
    LocalAttackRow row;
    row.attack = attack;
    row.service = m_service.profile;
    const Sample before = sample();
    row.poolBefore = row.poolPeak = before.pool;
    row.fdsBefore = row.fdsPeak = before.fds;
    row.rssBeforeKb = row.rssPeakKb = before.rssKb;
    row.heapBefore = row.heapPeak = before.heap;

    // What the broker and the service hold, at most, from the attack's
    // start until its leftovers were given back.
    std::atomic<bool> sampling{true};
    // While root's calls are measured: the threads of the broker, the
    // service and the attackers that want a core, summed over samples.
    std::mutex measuredLock;
    std::vector<pid_t> busy{m_broker, m_service.pid};
    std::atomic<bool> measuring{false};
    int64_t runnableSum = 0, runnableSamples = 0;
    Sample peak = before;
    int64_t heldPeak = 0;  // heap above the start and memory files in one sample
    std::thread sampler([&] {
        while (sampling) {
            const Sample now = sample();
            peak.pool = std::max(peak.pool, now.pool);
            peak.fds = std::max(peak.fds, now.fds);
            peak.rssKb = std::max(peak.rssKb, now.rssKb);
            peak.heap = std::max(peak.heap, now.heap);
            peak.files = std::max(peak.files, now.files);
            if (now.heap >= 0) heldPeak = std::max(heldPeak, now.heap - before.heap + now.files);
            if (measuring) {
                std::lock_guard<std::mutex> hold(measuredLock);
                for (pid_t pid : busy) runnableSum += runnableThreadsOf(pid);
                ++runnableSamples;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<std::unique_ptr<PeerProcess>> attackers;
    for (uid_t uid : attack.sources) {
        const std::string id = std::to_string(uid);
        std::vector<std::string> argv{"setpriv",
                                      "--reuid=" + id,
                                      "--regid=" + id,
                                      "--clear-groups",
                                      m_program,
                                      "-zqbinder",
                                      localShapeName(attack.shape),
                                      m_service.profile,
                                      m_service.name,
                                      std::to_string(attack.count)};
        argv.insert(argv.end(), attack.args.begin(), attack.args.end());
        attackers.push_back(std::make_unique<PeerProcess>());
        attackers.back()->launch(argv);
        std::lock_guard<std::mutex> hold(measuredLock);
        busy.push_back(attackers.back()->pid());
    }
    // Each has what it holds in place once it says so.
    std::vector<std::string> said;
    for (auto& attacker : attackers) {
        const std::string ready = lineStarting(*attacker, "ready", kHangMs);
        said.push_back(ready.empty() ? "(never ready)" : ready.substr(6));
    }
    auto runnableWhile = [&](const std::function<RootCalls()>& calls, RootCalls* measured) {
        {
            std::lock_guard<std::mutex> hold(measuredLock);
            runnableSum = runnableSamples = 0;
        }
        measuring = true;
        *measured = calls();
        measuring = false;
        std::lock_guard<std::mutex> hold(measuredLock);
        return runnableSamples > 0 ? double(runnableSum) / runnableSamples : 0.0;
    };
    const double runnableDuring = runnableWhile([&] { return measure(calls, gapMs); }, &row.during);
    for (auto& attacker : attackers) {
        // What the attacker tells of its end comes before it ends.
        const std::string answer = attacker->command("stop", 1);
        const std::string done =
            answer.rfind("done", 0) == 0 ? answer : lineStarting(*attacker, "done", kHangMs);
        said.push_back(done.empty() ? "(no end)" : done);
        attacker->finish(kHangMs);
    }
    attackers.clear();
    {
        std::lock_guard<std::mutex> hold(measuredLock);
        busy.resize(2);
    }
    // What they said, each different line once, with how many said it.
    std::vector<std::pair<std::string, int>> lines;
    for (const std::string& line : said) {
        auto known =
            std::find_if(lines.begin(), lines.end(), [&](const auto& one) { return one.first == line; });
        if (known == lines.end())
            lines.push_back({line, 1});
        else
            ++known->second;
    }
    for (const auto& line : lines)
        row.attackers += (row.attackers.empty() ? "" : "; ") + line.first +
                         (line.second > 1 ? " (x" + std::to_string(line.second) + ")" : "");

    // Given back once the attackers have gone: what the broker held for
    // them and the service's extra threads' descriptors.
    const auto settle = std::chrono::steady_clock::now() + kSettleBound;
    Sample after = sample();
    while (std::chrono::steady_clock::now() < settle &&
           (after.files > 0 || after.fds > before.fds + LocalBounds().poolThreads ||
            (after.heap >= 0 && before.heap >= 0 && after.heap > before.heap + (int64_t{1} << 20)))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = sample();
    }
    const int afterCalls = std::max(1, calls / 2);
    const double runnableAfter = runnableWhile([&] { return measure(afterCalls, gapMs); }, &row.after);
    after = sample();
    sampling = false;
    sampler.join();
    // Where root missed the goal: the same calls beside as many busy
    // threads of another user as wanted a core meanwhile, on the same
    // cores, which is the load without the attack.
    if (!withinGoal(row.during)) row.duringLoaded = measureLoaded(runnableDuring, calls, gapMs);
    if (!withinGoal(row.after)) row.afterLoaded = measureLoaded(runnableAfter, afterCalls, gapMs);
    row.poolPeak = peak.pool;
    row.fdsPeak = peak.fds;
    row.rssPeakKb = peak.rssKb;
    row.heapPeak = peak.heap;
    row.filesPeak = peak.files;
    row.heldPeak = heldPeak;
    row.poolAfter = after.pool;
    row.fdsAfter = after.fds;
    row.rssAfterKb = after.rssKb;
    row.heapAfter = after.heap;
    row.filesAfter = after.files;
    m_rows.push_back(row);
    return row;
}

int64_t HostileLocalClients::goalOf(const RootCalls& calls, const RootCalls& loaded) const {
    int64_t goal = std::max(kGoalUs, static_cast<int64_t>(10 * m_reference.p50Us * calls.slowdown()));
    if (loaded.calls > 0 && loaded.failed == 0) goal = std::max(goal, kLoadedFactor * loaded.p50Us);
    return goal;
}

int64_t HostileLocalClients::boundOf(const RootCalls& calls, const RootCalls& loaded) const {
    int64_t bound = std::max(kBoundUs, static_cast<int64_t>(10 * m_reference.maxUs * calls.slowdown()));
    if (loaded.calls > 0 && loaded.failed == 0) bound = std::max(bound, kLoadedFactor * loaded.maxUs);
    return bound;
}

bool HostileLocalClients::withinGoal(const RootCalls& calls) const {
    const RootCalls none;
    return calls.failed == 0 && calls.p50Us >= 0 && calls.p50Us <= goalOf(calls, none) && calls.maxUs >= 0 &&
           calls.maxUs <= boundOf(calls, none);
}

RootCalls HostileLocalClients::measureLoaded(double threads, int calls, int gapMs) {
    const int count = std::clamp(static_cast<int>(std::lround(threads)), 1, kMaxLoadThreads);
    PeerProcess load;
    if (!load.launch({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", m_program, "-zqbinder",
                      "spin", m_service.profile, m_service.name, std::to_string(count)}) ||
        lineStarting(load, "ready", kHangMs).empty())
        return RootCalls();
    RootCalls measured = measure(calls, gapMs);
    measured.loadThreads = count;
    load.command("stop", 1);
    load.finish(kHangMs);
    return measured;
}

std::string HostileLocalClients::shortfalls(const LocalAttackRow& row, const LocalBounds& bounds) const {
    std::string out;
    auto shortOf = [&out](bool holds, const std::string& what) {
        if (!holds) out += (out.empty() ? "" : "; ") + what;
    };
    for (const RootCalls* calls : {&row.during, &row.after}) {
        const std::string when = calls == &row.during ? "during" : "after";
        const RootCalls& loaded = calls == &row.during ? row.duringLoaded : row.afterLoaded;
        const int64_t goal = goalOf(*calls, loaded);
        const int64_t bound = boundOf(*calls, loaded);
        shortOf(calls->failed == 0 && calls->answered == calls->calls,
                "root's calls " + when + ": " + std::to_string(calls->failed) + " of " +
                    std::to_string(calls->calls) + " failed");
        shortOf(calls->p50Us >= 0 && calls->p50Us <= goal,
                "root's median " + when + " " + ms(calls->p50Us) + " ms (goal " + ms(goal) + ")");
        shortOf(calls->maxUs >= 0 && calls->maxUs <= bound,
                "root's slowest " + when + " " + ms(calls->maxUs) + " ms (bound " + ms(bound) + ")");
    }
    shortOf(row.poolPeak <= bounds.poolThreads && row.poolAfter <= bounds.poolThreads,
            "the service's pool threads " + std::to_string(row.poolPeak) + " at most, " +
                std::to_string(row.poolAfter) + " after (bound " + std::to_string(bounds.poolThreads) + ")");
    shortOf(row.fdsPeak <= row.fdsBefore + bounds.fdsDuring,
            "the service's descriptors " + std::to_string(row.fdsPeak) + " at most from " +
                std::to_string(row.fdsBefore));
    shortOf(row.fdsAfter <= row.fdsBefore + bounds.fdsAfter,
            "the service's descriptors " + std::to_string(row.fdsAfter) + " after from " +
                std::to_string(row.fdsBefore));
    if (bounds.residentAfterKb >= 0)
        shortOf(row.rssAfterKb - row.rssBeforeKb <= bounds.residentAfterKb,
                "the broker's resident memory " + mib((row.rssAfterKb - row.rssBeforeKb) * 1024) +
                    " MiB above its start after (bound " + mib(bounds.residentAfterKb * 1024) + ")");
    if (row.heapBefore >= 0) {
        const int64_t during = row.heldPeak;
        const int64_t after = row.heapAfter - row.heapBefore + row.filesAfter;
        shortOf(during <= bounds.heldDuring,
                "the broker held " + mib(during) + " MiB at most (bound " + mib(bounds.heldDuring) + ")");
        shortOf(after <= bounds.heldAfter,
                "the broker held " + mib(after) + " MiB after (bound " + mib(bounds.heldAfter) + ")");
    }
    return out;
}

std::string HostileLocalClients::table(const std::string& title) const {
    std::ostringstream out;
    out << title << "\n"
        << "root's calls with nobody attacking: p50 " << ms(m_reference.p50Us) << " ms, p99 "
        << ms(m_reference.p99Us)
        << " ms; beside the same load without the attack (where the goal was "
           "missed): loaded x busy threads p50/max ms\n"
        << "| shape | service | sources x each | root during p50/p99/max ms (failed) | root's work slowed x "
           "| "
           "root after p50/p99 ms (failed) | pool threads before/peak/after | service fds before/peak/after "
           "| "
           "broker RSS MiB before/peak/after | broker heap MiB above start peak/after | memory files MiB "
           "peak/after | "
           "both at once MiB at most | attackers |\n"
        << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const LocalAttackRow& row : m_rows) {
        std::string args;
        for (const std::string& arg : row.attack.args) args += " " + arg;
        out << "| " << localShapeName(row.attack.shape) << args << " | " << row.service << " | "
            << row.attack.sources.size() << " x " << row.attack.count << " | " << ms(row.during.p50Us) << "/"
            << ms(row.during.p99Us) << "/" << ms(row.during.maxUs) << " (" << row.during.failed << ") | "
            << slowedBy(row.during) << loadedBy(row.duringLoaded) << " | " << ms(row.after.p50Us) << "/"
            << ms(row.after.p99Us) << " (" << row.after.failed << ")" << loadedBy(row.afterLoaded) << " | "
            << row.poolBefore << "/" << row.poolPeak << "/" << row.poolAfter << " | " << row.fdsBefore << "/"
            << row.fdsPeak << "/" << row.fdsAfter << " | " << mib(row.rssBeforeKb * 1024) << "/"
            << mib(row.rssPeakKb * 1024) << "/" << mib(row.rssAfterKb * 1024) << " | "
            << (row.heapBefore < 0 ? std::string("-") : mib(row.heapPeak - row.heapBefore)) << "/"
            << (row.heapBefore < 0 ? std::string("-") : mib(row.heapAfter - row.heapBefore)) << " | "
            << mib(row.filesPeak) << "/" << mib(row.filesAfter) << " | "
            << (row.heapBefore < 0 ? std::string("-") : mib(row.heldPeak)) << " | " << row.attackers
            << " |\n";
    }
    return out.str();
}

}  // namespace test
}  // namespace quorvex
