// The simulated TV player "Quorvex40Player" 1.000: one playback shared by
// every connection (the manager, the group, the video and the audio
// player), packet queues of a set depth consumed against a decode clock,
// the player's events, fault knobs and the stream oracle.
//
// Knobs: "depth" (packets per queue, 8), "lead_ms" (how far ahead of the
// clock a packet is taken, 40), "position_ms" (position event period, 500),
// "underflow_ms" (dry time before an underflow event, 200), "stuck" (1: the
// queues are never consumed), "delay_ms" (before each reply), "reply.N"
// (answer command N with that text and do nothing else), "key" (32 hex
// digits: the test key for encrypted samples), "dump" (folder).
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "ConditionVariableAny.h"
#include "PlayerSim.h"
#include "QoxWire.h"
#include "SimPlugin.h"
#include "StreamOracle.h"

namespace qoxsim {

namespace {

typedef std::chrono::steady_clock Clock;

bool parseWhole(const std::string& text, long long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += char(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
    return bytes;
}

struct Packet {
    int64_t pts = 0;
    bool endOfStream = false;
};

class PlayerConnection;

// The one playback of the simulated TV.
class Playback {
public:
    static Playback& instance() {
        static Playback playback;
        return playback;
    }

    ~Playback() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_ticker.joinable()) m_ticker.join();
    }

    void attach(PluginHost* host) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_ticker.joinable()) m_ticker = std::thread(&Playback::tick, this);
        (void)host;
    }

    void detach(PluginHost* host) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (PluginHost*& registered : m_hosts)
            if (registered == host) registered = nullptr;
    }

    std::string command(PluginHost* host, int& caller, const std::vector<std::string>& fields,
                        const uint8_t* segment, size_t segmentSize);

    std::string report() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const std::string& failure : m_oracle.failures()) text += failure + "\n";
        return text;
    }

    bool raise(int caller, int type, const std::string& p1, const std::string& p2) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (caller < 0 || caller > 4 || !m_hosts[caller]) return false;
        m_hosts[caller]->emit(type, p1, p2);
        return true;
    }

    std::string lastCommand(int caller) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return caller >= 0 && caller <= 4 ? m_last[caller] : std::string();
    }

    std::string state() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::to_string(m_queues[0].size()) + " " + std::to_string(m_queues[1].size()) + " " +
               (m_playing ? "1" : "0") + " " + (m_initialised ? "1" : "0") + " " + std::to_string(position());
    }

private:
    Playback() = default;

    int64_t position() const {
        if (!m_clockSet) return m_lastPosition;
        if (!m_playing) return m_basePts;
        return m_basePts +
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_baseTime).count();
    }

    void freezeClock() {
        if (m_clockSet) m_basePts = position();
    }

    void clearQueue(int index) {
        m_queues[index].clear();
        m_ended[index] = false;
        m_dry[index] = false;
        if (index == 0)
            m_oracle.flushVideo();
        else
            m_oracle.flushAudio();
    }

    void emitTo(int caller, int type, const std::string& p1) {
        if (m_hosts[caller]) m_hosts[caller]->emit(type, p1, std::string());
    }

    void tick();
    std::string packet(int index, const std::vector<std::string>& fields, const uint8_t* segment,
                       size_t segmentSize);

    std::mutex m_mutex;
    quorvex::base::ConditionVariableAny m_wake;
    std::thread m_ticker;
    bool m_stop = false;
    PluginHost* m_hosts[5] = {};
    std::string m_last[5];
    bool m_initialised = false;
    bool m_playing = false;
    bool m_clockSet = false;
    int64_t m_basePts = 0;
    int64_t m_lastPosition = 0;
    Clock::time_point m_baseTime;
    Clock::time_point m_lastPositionEvent;
    std::deque<Packet> m_queues[2];  // video, audio
    int64_t m_lastVideoPts = 0;
    bool m_ended[2] = {false, false};
    bool m_dry[2] = {false, false};
    bool m_armed[2] = {false, false};
    Clock::time_point m_drySince[2];
    StreamOracle m_oracle;
};

void Playback::tick() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, std::chrono::milliseconds(5));
        if (m_stop) break;
        const Clock::time_point now = Clock::now();
        if (!m_playing || !m_initialised) continue;
        if (!m_clockSet) {
            bool any = false;
            int64_t first = 0;
            for (const std::deque<Packet>& queue : m_queues) {
                if (queue.empty() || queue.front().endOfStream) continue;
                first = any ? std::min(first, queue.front().pts) : queue.front().pts;
                any = true;
            }
            if (!any) continue;
            m_clockSet = true;
            m_basePts = first;
            m_baseTime = now;
            m_lastPositionEvent = now - std::chrono::hours(1);
        }
        const int64_t clock = position();
        m_lastPosition = clock;
        if (knobs().number("stuck", 0) == 0) {
            const int64_t lead = knobs().number("lead_ms", 40);
            for (int index = 0; index < 2; ++index) {
                std::deque<Packet>& queue = m_queues[index];
                while (!queue.empty() && !queue.front().endOfStream && queue.front().pts <= clock + lead) {
                    if (index == 0) m_lastVideoPts = std::max(m_lastVideoPts, queue.front().pts);
                    queue.pop_front();
                }
                if (index == 0 && !queue.empty() && queue.front().endOfStream && clock >= m_lastVideoPts) {
                    queue.pop_front();
                    m_ended[0] = true;
                    emitTo(3, 300033, "11");
                }
            }
            // The audio stream ends with the video's end of stream once its
            // queue has run out.
            if (m_ended[0] && !m_ended[1] && m_queues[1].empty() && m_hosts[4]) {
                m_ended[1] = true;
                emitTo(4, 300033, "11");
            }
        }
        const int64_t dryLimit = knobs().number("underflow_ms", 200);
        for (int index = 0; index < 2; ++index) {
            if (!m_queues[index].empty() || m_ended[index] || !m_armed[index]) {
                m_dry[index] = false;
                continue;
            }
            if (!m_dry[index]) {
                m_dry[index] = true;
                m_drySince[index] = now;
            } else if (now - m_drySince[index] >= std::chrono::milliseconds(dryLimit)) {
                m_armed[index] = false;
                emitTo(index == 0 ? 3 : 4, 300035, "101");
            }
        }
        if (now - m_lastPositionEvent >= std::chrono::milliseconds(knobs().number("position_ms", 500))) {
            m_lastPositionEvent = now;
            emitTo(m_hosts[3] ? 3 : 4, 300034, std::to_string(clock));
        }
    }
}

std::string Playback::packet(int index, const std::vector<std::string>& f, const uint8_t* segment,
                             size_t segmentSize) {
    const bool video = index == 0;
    if ((video && f.size() != 11) || (!video && f.size() < 5)) return "F";
    long long size0 = 0, size1 = 0, pts = 0;
    if (!parseWhole(f[3], size0) || size0 < 0 || !parseWhole(video ? f[6] : f[4], pts)) {
        m_oracle.fail("unreadable packet numbers in command " + f[0]);
        return "F";
    }
    if (video && (!parseWhole(f[5], size1) || size1 < 0)) {
        m_oracle.fail("unreadable view-1 size");
        return "F";
    }
    if (!m_initialised) return "F";
    if (m_queues[index].size() >= size_t(knobs().number("depth", 8))) return "F";
    std::string view0, view1;
    if (f[1] == "T") {
        if (!segment || uint64_t(size0) + uint64_t(size1) > segmentSize) {
            m_oracle.fail("packet of " + std::to_string(size0 + size1) + " bytes announced in a segment of " +
                          std::to_string(segmentSize));
            return "F";
        }
        view0.assign(reinterpret_cast<const char*>(segment), size_t(size0));
        view1.assign(reinterpret_cast<const char*>(segment) + size0, size_t(size1));
    } else {
        if (f[2].size() != uint64_t(size0) || (video && f[4].size() != uint64_t(size1))) {
            m_oracle.fail("inline bytes do not match the announced size at pts " + std::to_string(pts));
            return "F";
        }
        view0 = f[2];
        if (video) view1 = f[4];
    }
    if (video) {
        m_oracle.video(std::move(view0), std::move(view1), pts, f[7] == "T", f[8], f[9], f[10]);
    } else {
        m_oracle.audio(view0, pts);
    }
    Packet packet;
    packet.pts = pts;
    m_queues[index].push_back(packet);
    m_armed[index] = true;
    return "T";
}

std::string Playback::command(PluginHost* host, int& caller, const std::vector<std::string>& f,
                              const uint8_t* segment, size_t segmentSize) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_last[caller >= 0 && caller <= 4 ? caller : 0] = qox::wire::encodeFields(f);
    const std::string override = knobs().get("reply." + f[0]);
    if (!override.empty()) return override == "EMPTY" ? std::string() : override;
    long long code = 0;
    if (!parseWhole(f[0], code)) return "F";
    const int index = caller == 4 ? 1 : 0;
    switch (code) {
        case 1: {
            long long value = 0;
            if (f.size() < 2 || !parseWhole(f[1], value) || value < 1 || value > 4) return "F";
            if ((value == 3 || value == 4) && f.size() > 2 && f[2] == "T" && !segment) return "F";
            caller = int(value);
            m_hosts[caller] = host;
            m_last[caller] = m_last[0];
            return "T";
        }
        case 2:
        case 9:
            return "T";
        case 3:
            m_initialised = true;
            m_oracle.setDumpFolder(dumpFolder());
            m_oracle.setKey(fromHex(knobs().get("key")));
            return "T";
        case 4:
            if (!m_initialised) return "F";
            if (!m_playing && m_clockSet) m_baseTime = Clock::now();
            m_playing = true;
            return "T";
        case 5:
            freezeClock();
            m_playing = false;
            return "T";
        case 6:
            if (caller == 3 || caller == 4) {
                clearQueue(index);
            } else {
                clearQueue(0);
                clearQueue(1);
            }
            if (caller != 4) {
                m_lastPosition = position();
                m_clockSet = false;
                m_lastVideoPts = 0;
            }
            return "T";
        case 7:
            clearQueue(1);
            return "T";
        case 8:
            m_lastPosition = position();
            m_initialised = false;
            m_playing = false;
            m_clockSet = false;
            m_queues[0].clear();
            m_queues[1].clear();
            return "T";
        case 10:
            return f.size() == 5 ? "T" : "F";
        case 11: {
            long long count = 0;
            if (f.size() < 3 || !parseWhole(f[1], count) || count <= 0 || f[2].size() != uint64_t(count) * 16)
                return "F";
            return "T";
        }
        case 12:
            if (f.size() != 11) return "F";
            m_oracle.setVideoCodec(f[1]);
            return "T";
        case 13:
            if (f.size() != 11) return "F";
            m_oracle.setAudioCodec(f[1]);
            return "T";
        case 14:
            if (caller != 3) return "F";
            return packet(0, f, segment, segmentSize);
        case 15:
            if (caller != 4) return "F";
            return packet(1, f, segment, segmentSize);
        case 16: {
            if (caller != 3 || !m_initialised) return "F";
            Packet end;
            end.endOfStream = true;
            m_queues[0].push_back(end);
            return "T";
        }
        case 17:
            if (!m_initialised) return "F";
            return std::to_string(caller == 3 || caller == 4 ? m_queues[index].size()
                                                             : m_queues[0].size() + m_queues[1].size());
        case 18:
            if (!m_initialised) return "F";
            return std::to_string(position());
        default:
            return "F";
    }
}

class PlayerSimPlugin : public SimPlugin {
public:
    explicit PlayerSimPlugin(PluginHost& host) : m_host(host) { Playback::instance().attach(&host); }
    ~PlayerSimPlugin() override { release(); }

    std::string execute(const std::vector<std::string>& fields) override {
        if (fields.empty()) return "F";
        if (fields[0] == "1" && fields.size() >= 4 && fields[2] == "T" && !m_segment &&
            !knobs().has("reply.1"))
            attachSegment(fields[3]);
        const std::string reply =
            Playback::instance().command(&m_host, m_caller, fields, m_segment, m_segmentSize);
        // After the command is taken, so that a test sees the host busy with it.
        const long long delay = knobs().number("delay_ms", 0);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return reply;
    }

    void closed() override {
        Playback::instance().detach(&m_host);
        release();
    }

private:
    void attachSegment(const std::string& idText) {
        long long id = 0;
        if (!parseWhole(idText, id)) return;
        shmid_ds info = {};
        if (shmctl(int(id), IPC_STAT, &info) != 0) return;
        void* address = shmat(int(id), nullptr, SHM_RDONLY);
        if (address == reinterpret_cast<void*>(-1)) return;
        m_segment = static_cast<const uint8_t*>(address);
        m_segmentSize = info.shm_segsz;
    }

    void release() {
        if (m_segment) shmdt(m_segment);
        m_segment = nullptr;
    }

    PluginHost& m_host;
    int m_caller = 0;
    const uint8_t* m_segment = nullptr;
    size_t m_segmentSize = 0;
};

std::unique_ptr<SimPlugin> makePlayer(const std::string& version, PluginHost& host) {
    if (version != "1.000") return nullptr;
    return std::unique_ptr<SimPlugin>(new PlayerSimPlugin(host));
}

const PluginRegistration registration("Quorvex40Player", makePlayer);

}  // namespace

namespace player {

std::string report() {
    return Playback::instance().report();
}
bool raise(int caller, int type, const std::string& p1, const std::string& p2) {
    return Playback::instance().raise(caller, type, p1, p2);
}
std::string lastCommand(int caller) {
    return Playback::instance().lastCommand(caller);
}
std::string state() {
    return Playback::instance().state();
}

}  // namespace player
}  // namespace qoxsim
