#include "HostileClients.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "HeapUse.h"
#include "HexText.h"
#include "TestPaths.h"

namespace quorvex {
namespace test {

namespace {

const char kKit[] = "tests/support/hostile_clients.py";

int descriptorsOf(pid_t pid) {
    int count = 0;
    if (DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    // The listing's own, when the process is this one.
    return pid == ::getpid() ? count - 1 : count;
}

int64_t residentKbOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

// The server's descriptors and memory (and the live heap it tells, when
// liveHeap is given), sampled every few milliseconds on a thread of its own
// while the object lives. A heap reading the server takes long over (the C
// library's walks every arena under its lock, stalling the server's threads
// that allocate) is taken at most a twentieth of the time.
class ProcessSampler {
public:
    ProcessSampler(pid_t pid, const std::function<int64_t()>& liveHeap) : m_pid(pid) {
        m_fdsPeak = descriptorsOf(pid);
        m_rssPeak = residentKbOf(pid);
        m_heapPeak = liveHeap ? liveHeap() : -1;
        m_thread = std::thread([this, liveHeap] {
            while (!m_stop) {
                m_fdsPeak = std::max(m_fdsPeak.load(), descriptorsOf(m_pid));
                m_rssPeak = std::max(m_rssPeak.load(), residentKbOf(m_pid));
                auto pause = std::chrono::steady_clock::duration(std::chrono::milliseconds(5));
                if (liveHeap) {
                    const auto start = std::chrono::steady_clock::now();
                    m_heapPeak = std::max(m_heapPeak.load(), liveHeap());
                    pause = std::max(pause, (std::chrono::steady_clock::now() - start) * 20);
                }
                std::this_thread::sleep_for(pause);
            }
        });
    }
    ~ProcessSampler() { finish(); }
    void finish() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int fdsPeak() const { return m_fdsPeak; }
    int64_t rssPeak() const { return m_rssPeak; }
    int64_t heapPeak() const { return m_heapPeak; }

private:
    const pid_t m_pid;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_fdsPeak{0};
    std::atomic<int64_t> m_rssPeak{0};
    std::atomic<int64_t> m_heapPeak{-1};
    std::thread m_thread;
};

std::vector<std::string> withPort(std::vector<std::string> argv, const std::string& host, int port) {
    argv.push_back(host);
    argv.push_back(std::to_string(port));
    return argv;
}

}  // namespace

const char* attackShapeName(AttackShape shape) {
    switch (shape) {
        case AttackShape::SlowHeads:
            return "slow_heads";
        case AttackShape::HalfOpen:
            return "half_open";
        case AttackShape::UpstreamWaits:
            return "upstream_wait";
        case AttackShape::Rotating:
            return "rotate";
        case AttackShape::UnreadReplies:
            return "unread";
        case AttackShape::SlowReaders:
            return "slow_read";
        case AttackShape::ActiveSessions:
            return "active";
        case AttackShape::Floods:
            return "flood";
        case AttackShape::StalledSessions:
            return "stalled";
        case AttackShape::LargestAnswer:
            return "largest";
    }
    return "?";
}

HostileClients::HostileClients(const NetNamespace& lan, std::vector<std::string> sources,
                               std::string wellBehaved, std::string host, int port,
                               const PortExchanges& exchanges, pid_t server)
    : m_sources(std::move(sources)),
      m_wellBehavedFrom(std::move(wellBehaved)),
      m_server(server),
      m_sessions(!exchanges.session.empty()),
      m_upstream(!exchanges.upstream.empty()) {
    const std::vector<std::string> inLan =
        withPort({"ip", "netns", "exec", lan.name(), ZV_PYTHON3, sourcePath(kKit)}, host, port);
    m_attackers.push_back(std::make_unique<PeerProcess>());
    m_ready = m_attackers.back()->launch(inLan) && m_wellBehaved.launch(inLan) && describe(exchanges);
}

HostileClients::HostileClients(const NetNamespace& lan, std::vector<std::string> sources,
                               const NetNamespace& tv, std::string host, int port,
                               const PortExchanges& exchanges, pid_t server)
    : m_sources(std::move(sources)),
      m_wellBehavedFrom("127.0.0.1"),
      m_server(server),
      m_sessions(!exchanges.session.empty()),
      m_upstream(!exchanges.upstream.empty()) {
    m_attackers.push_back(std::make_unique<PeerProcess>());
    m_ready = m_attackers.back()->launch(
                  withPort({"ip", "netns", "exec", lan.name(), ZV_PYTHON3, sourcePath(kKit)}, host, port)) &&
              m_wellBehaved.launch(withPort({"ip", "netns", "exec", tv.name(), ZV_PYTHON3, sourcePath(kKit)},
                                            m_wellBehavedFrom, port)) &&
              describe(exchanges);
}

HostileClients::HostileClients(uid_t attacker, std::vector<std::string> sources, std::string wellBehaved,
                               int port, const PortExchanges& exchanges, pid_t server)
    : HostileClients(std::vector<uid_t>{attacker}, std::move(sources), std::move(wellBehaved), port,
                     exchanges, server) {}

HostileClients::HostileClients(const std::vector<uid_t>& attackers, std::vector<std::string> sources,
                               std::string wellBehaved, int port, const PortExchanges& exchanges,
                               pid_t server)
    : m_sources(std::move(sources)),
      m_wellBehavedFrom(std::move(wellBehaved)),
      m_server(server),
      m_sessions(!exchanges.session.empty()),
      m_upstream(!exchanges.upstream.empty()) {
    m_ready = !attackers.empty();
    for (const uid_t attacker : attackers) {
        m_attackers.push_back(std::make_unique<PeerProcess>());
        m_ready = m_ready && m_attackers.back()->launchPythonAsUser(attacker, sourcePath(kKit),
                                                                    {"127.0.0.1", std::to_string(port)});
    }
    m_ready = m_ready && m_wellBehaved.launch(withPort({ZV_PYTHON3, sourcePath(kKit)}, "127.0.0.1", port)) &&
              describe(exchanges);
}

bool HostileClients::describe(const PortExchanges& exchanges) {
    std::string head = exchanges.head;
    if (head.empty()) {
        const size_t lineEnd = exchanges.request.find("\r\n");
        head = exchanges.request.substr(0, lineEnd == std::string::npos ? 0 : lineEnd + 2) +
               "X-Slow: " + std::string(8000, 'a');
    }
    const bool ownMessage = !exchanges.message.empty();
    const std::pair<const char*, std::string> fields[] = {
        {"request", exchanges.request},
        {"expect", exchanges.expect},
        {"largest", exchanges.largest},
        {"largest_expect", exchanges.largestExpect},
        {"message", ownMessage ? exchanges.message : exchanges.largest},
        {"message_expect", ownMessage ? exchanges.messageExpect : exchanges.largestExpect},
        {"session", exchanges.session},
        {"session_expect", exchanges.sessionExpect},
        {"keepalive", exchanges.keepalive},
        {"head", head},
        {"refusal", exchanges.refusal},
        {"upstream", exchanges.upstream},
    };
    std::string json = "{\"keepalive_ms\": " + std::to_string(exchanges.keepaliveMs) +
                       ", \"session_tls\": " + (exchanges.sessionTls ? "1" : "0");
    for (const auto& field : fields)
        json += std::string(", \"") + field.first + "\": \"" + hex(field.second) + "\"";
    json += ", \"work\": [";
    for (size_t i = 0; i < exchanges.work.size(); ++i) {
        const WorkExchange& work = exchanges.work[i];
        json += std::string(i ? ", " : "") + "{\"request\": \"" + hex(work.request) + "\", \"expect\": \"" +
                hex(work.expect) + "\", \"then\": \"" + hex(work.then) + "\", \"then_expect\": \"" +
                hex(work.thenExpect) + "\", \"tls\": " + (work.tls ? "1" : "0") + "}";
    }
    json += "]}";
    const std::string line = "describe " + hex(json);
    for (const auto& attacker : m_attackers)
        if (attacker->command(line) != "described") return false;
    return m_wellBehaved.command(line) == "described";
}

bool HostileClients::fullScale() {
    const char* value = std::getenv("ZV_LONG_TESTS");
    return value && std::string(value) == "1";
}

std::vector<AttackLoad> HostileClients::loads(bool full) const {
    const int many = std::min(static_cast<int>(m_sources.size()), full ? 50 : 8);
    std::vector<AttackLoad> loads = {
        {AttackShape::SlowHeads, many, 6},
        {AttackShape::UnreadReplies, many, full ? 6 : 4},
        {AttackShape::SlowReaders, many, full ? 6 : 4},
        {AttackShape::Floods, std::min(static_cast<int>(m_sources.size()), full ? 18 : 6), full ? 6 : 3},
        {AttackShape::LargestAnswer, many, full ? 6 : 4},
    };
    if (m_sessions) {
        loads.push_back({AttackShape::ActiveSessions, many, full ? 2 : 1});
        loads.push_back({AttackShape::StalledSessions, many, full ? 2 : 1});
    }
    if (m_upstream) loads.push_back({AttackShape::UpstreamWaits, many, full ? 2 : 1});
    return loads;
}

std::vector<AttackLoad> HostileClients::mixedLoads(bool full) const {
    const int all = static_cast<int>(m_sources.size());
    AttackLoad oneSource{AttackShape::SlowReaders, 1, 2, {{AttackShape::HalfOpen, 2}}};
    if (m_sessions) oneSource.beside.push_back({AttackShape::ActiveSessions, 1});
    AttackLoad everyShape{AttackShape::SlowHeads, full ? all : std::min(all, 20), 1, {}};
    for (const AttackLoad& load : loads(false))
        if (load.shape != AttackShape::SlowHeads) everyShape.beside.push_back({load.shape, 1});
    everyShape.beside.push_back({AttackShape::HalfOpen, 1});
    return {oneSource, everyShape, {AttackShape::Rotating, all, 25}};
}

std::string attackLoadName(const AttackLoad& load) {
    std::string name = attackShapeName(load.shape);
    for (const auto& beside : load.beside) name += std::string("+") + attackShapeName(beside.first);
    return name;
}

bool HostileClients::start(const AttackLoad& load) {
    std::string line =
        std::string("start ") + attackShapeName(load.shape) + ":" + std::to_string(load.perSource);
    for (const auto& beside : load.beside)
        line += std::string("+") + attackShapeName(beside.first) + ":" + std::to_string(beside.second);
    for (int i = 0; i < load.sources && i < static_cast<int>(m_sources.size()); ++i)
        line += " " + m_sources[i];
    for (const auto& attacker : m_attackers)
        if (attacker->command(line, 30000).rfind("started ", 0) != 0) return false;
    return true;
}

namespace {

// The attackers' lines summed: "WORD field=N ..." (connect_ms the most).
std::string summed(const std::vector<std::string>& lines) {
    const char* const fields[] = {"opened", "ended", "answered", "refused", "granted", "connect_ms"};
    if (lines.size() == 1) return lines.front();
    std::string word = lines.empty() ? "" : lines.front().substr(0, lines.front().find(' '));
    std::string text = word;
    for (const char* field : fields) {
        int total = 0;
        for (const std::string& line : lines) {
            const int value = HostileClients::count(line, field);
            total = std::string(field) == "connect_ms" ? std::max(total, value) : total + std::max(0, value);
        }
        text += std::string(" ") + field + "=" + std::to_string(total);
    }
    return text;
}

}  // namespace

std::string HostileClients::stats() {
    std::vector<std::string> lines;
    for (const auto& attacker : m_attackers) lines.push_back(attacker->command("stats"));
    return summed(lines);
}

std::string HostileClients::stop() {
    std::vector<std::string> lines;
    for (const auto& attacker : m_attackers) lines.push_back(attacker->command("stop", 60000));
    return summed(lines);
}

int HostileClients::count(const std::string& stats, const std::string& field) {
    std::istringstream in(stats);
    for (std::string word; in >> word;)
        if (word.size() > field.size() && word.compare(0, field.size(), field) == 0 &&
            word[field.size()] == '=')
            return std::atoi(word.c_str() + field.size() + 1);
    return -1;
}

bool HostileClients::measure(int exchanges, int gapMs, AttackRow& row) {
    const std::string reply = m_wellBehaved.command(
        "measure " + m_wellBehavedFrom + " " + std::to_string(exchanges) + " " + std::to_string(gapMs),
        exchanges * (11000 + gapMs));
    std::istringstream in(reply);
    std::string word;
    row.exchanges = exchanges;
    return (in >> word >> row.answered >> row.medianUs >> row.longestUs >> row.refused >> row.closed >>
            row.timedOut >> row.p99Us) &&
           word == "measured";
}

AttackRow HostileClients::run(const AttackLoad& load, int exchanges, int gapMs) {
    if (m_reference.exchanges == 0 && !measure(10, 10, m_reference)) m_reference.answered = 0;
    AttackRow row;
    row.load = load;
    row.exchanges = exchanges;
    const bool referenced = m_reference.answered == m_reference.exchanges;
    row.goalUs = std::max(kGoalUs, referenced ? 10 * m_reference.medianUs : 0);
    row.boundUs = std::max(kBoundUs, referenced ? 10 * m_reference.longestUs : 0);
    if (referenced) row.referenceMedianUs = m_reference.medianUs;
    row.fdsBefore = descriptorsOf(m_server);
    row.rssBeforeKb = residentKbOf(m_server);
    const int64_t heapBefore = m_liveHeap ? m_liveHeap() : -1;
    auto work = [&] {
        ProcessSampler sampler(m_server, m_liveHeap);
        if (start(load)) {
            measure(exchanges, gapMs, row);
            row.attackers = stop();
            if (row.attackers.rfind("stopped ", 0) == 0) row.attackers = row.attackers.substr(8);
        } else {
            row.attackers = "did not start";
        }
        sampler.finish();
        row.fdsPeak = sampler.fdsPeak();
        row.rssPeakKb = sampler.rssPeak();
        if (heapBefore >= 0 && sampler.heapPeak() >= 0) row.heapPeak = sampler.heapPeak() - heapBefore;
        // What the server still holds once the attackers have let go: it
        // may still be ending what they left (two sanitized cores take
        // seconds), so the count is read once it is back or at a hang's bound.
        const auto settled = std::chrono::steady_clock::now() + kSettleBound;
        while (descriptorsOf(m_server) > row.fdsBefore && std::chrono::steady_clock::now() < settled)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    if (m_server == ::getpid() && heapUseCounted()) {
        const HeapUse heap = heapUseDuring(work);
        row.heapPeak = heap.peak;
        row.heapEnd = heap.end;
    } else {
        work();
        // A handler's own memory goes a moment after its connection: the
        // live heap is read once it is back, or once a while has passed.
        int64_t heapAfter = heapBefore >= 0 ? m_liveHeap() : -1;
        const auto settled = std::chrono::steady_clock::now() + kSettleBound;
        while (heapBefore >= 0 && heapAfter - heapBefore >= kHeapBound &&
               std::chrono::steady_clock::now() < settled) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            heapAfter = m_liveHeap();
        }
        if (row.heapPeak >= 0 && heapAfter >= 0) row.heapEnd = heapAfter - heapBefore;
    }
    row.fdsAfter = descriptorsOf(m_server);
    row.rssAfterKb = residentKbOf(m_server);
    m_rows.push_back(row);
    return row;
}

std::string HostileClients::shortfalls(const AttackRow& row, bool full) {
    std::string text;
    const auto fallsShort = [&text](bool failed, const std::string& what) {
        if (failed) text += (text.empty() ? "" : "; ") + what;
    };
    fallsShort(row.referenceMedianUs >= kGoalUs, "with nobody attacking the median took " +
                                                     std::to_string(row.referenceMedianUs) + " us (goal " +
                                                     std::to_string(kGoalUs) + " us)");
    fallsShort(row.answered != row.exchanges,
               std::to_string(row.answered) + " of " + std::to_string(row.exchanges) + " answered");
    const int64_t goal = row.goalUs > 0 ? row.goalUs : kGoalUs;
    const int64_t bound = row.boundUs > 0 ? row.boundUs : kBoundUs;
    fallsShort(row.longestUs >= bound, "the longest took " + std::to_string(row.longestUs) + " us (bound " +
                                           std::to_string(bound) + " us)");
    fallsShort(full && row.medianUs >= goal, "the median took " + std::to_string(row.medianUs) +
                                                 " us (goal " + std::to_string(goal) + " us)");
    fallsShort(row.fdsAfter > row.fdsBefore + 2, "descriptors " + std::to_string(row.fdsBefore) +
                                                     " before, " + std::to_string(row.fdsAfter) + " after");
    // Counted, the peak is at least the start; the end may be below it.
    if (row.heapPeak >= 0)
        fallsShort(row.heapEnd >= kHeapBound,
                   "a live heap " + std::to_string(row.heapEnd) + " bytes above the start");
    else
        fallsShort(row.rssAfterKb - row.rssBeforeKb >= 64 * 1024,
                   "resident " + std::to_string(row.rssAfterKb - row.rssBeforeKb) + " KiB above the start");
    return text;
}

std::string HostileClients::table(const std::string& title) const {
    std::string text = title + "\n";
    char line[1024];
    if (m_reference.exchanges > 0) {
        std::snprintf(line, sizeof line,
                      "with nobody attacking: %d/%d served, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                      m_reference.answered, m_reference.exchanges, m_reference.medianUs / 1000.0,
                      m_reference.p99Us / 1000.0, m_reference.longestUs / 1000.0);
        text += line;
    }
    std::snprintf(line, sizeof line, "%-12s %8s %8s %8s %8s %8s %13s %16s %13s  %s\n", "shape", "sources",
                  "served", "p50 ms", "p99 ms", "max ms", "fds b/peak/a", "RSS MiB b/peak/a", "heap MiB +p/e",
                  "attackers (and every shape at once)");
    text += line;
    for (const AttackRow& row : m_rows) {
        const std::string scale = std::to_string(row.load.sources) + "x" + std::to_string(row.load.perSource);
        std::string answered = std::to_string(row.answered) + "/" + std::to_string(row.exchanges);
        const std::pair<int, const char*> failures[] = {
            {row.refused, "503"}, {row.closed, "closed"}, {row.timedOut, "late"}};
        std::string why;
        for (const auto& failure : failures)
            if (failure.first)
                why += (why.empty() ? "" : ", ") + std::to_string(failure.first) + " " + failure.second;
        if (!why.empty()) answered += " (" + why + ")";
        const std::string fds = std::to_string(row.fdsBefore) + "/" + std::to_string(row.fdsPeak) + "/" +
                                std::to_string(row.fdsAfter);
        char rss[64];
        std::snprintf(rss, sizeof rss, "%.0f/%.0f/%.0f", row.rssBeforeKb / 1024.0, row.rssPeakKb / 1024.0,
                      row.rssAfterKb / 1024.0);
        char heap[64] = "-";
        if (row.heapPeak >= 0)
            std::snprintf(heap, sizeof heap, "%.1f/%.1f", row.heapPeak / 1048576.0, row.heapEnd / 1048576.0);
        const std::string name = attackLoadName(row.load);
        const bool mixed = !row.load.beside.empty();
        std::snprintf(line, sizeof line, "%-12s %8s %8s %8.2f %8.2f %8.2f %13s %16s %13s  %s%s%s\n",
                      mixed ? "mixed" : name.c_str(), scale.c_str(), answered.c_str(), row.medianUs / 1000.0,
                      row.p99Us / 1000.0, row.longestUs / 1000.0, fds.c_str(), rss, heap,
                      row.attackers.c_str(), mixed ? "; " : "", mixed ? name.c_str() : "");
        text += line;
    }
    return text;
}

}  // namespace test
}  // namespace quorvex
