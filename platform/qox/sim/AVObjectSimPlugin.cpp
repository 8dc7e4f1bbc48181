// The TV's media-object plug-in "AVObject" 1.000 in the simulator: the
// player behind the browser's media objects. It keeps its objects by handle
// number (an object registers with "AllocObjMember"; until then a
// connection's commands with handle -1 reach its own unregistered object),
// runs a player state machine per object with a real-time play position,
// and sends the play-state events (type the new state, param1 the error
// code, param2 the handle) on a thread of its own to the connection that
// registered the object. States: 0 stopped, 1 playing, 2 paused,
// 3 connecting, 4 buffering, 5 finished, 6 error; entering 3 or 4 sends
// nothing. Every command is recorded.
//
// Knobs: "avobject.fail" (commands answered "E", comma-separated),
// "avobject.reply.<command>" (answer that command with this text and do
// nothing else), "avobject.polls" (play states answered, one by one, by the
// "GetPlayState" commands after each "Play"; the object takes each state),
// "avobject.start_ms" (how long a "Play" takes to reach playing without
// "polls"; 300), "avobject.duration_ms" (the media's length; when unset,
// ffprobe reads it from an http, https or file media URL; unknown plays
// until stopped), "avobject.delay.<command>" (milliseconds that command's
// answer waits, after the command is recorded; the connection reads nothing
// meanwhile, events go on), "avobject.hang_after" (once a connection has
// answered that command it answers none again, as a framework that hangs
// right then: later commands are recorded and never answered; its events go
// on), "avobject.read_first" (a late "GetPlayState" answers the state it
// read on arrival, as a framework that reads and then stalls). Events can
// be held back and let go late (AVObjectSim.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "AVObjectSim.h"
#include "SimPlugin.h"

extern char** environ;

namespace qoxsim {
namespace {

typedef std::chrono::steady_clock Clock;

std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::istringstream list(text);
    std::string item;
    while (std::getline(list, item, ','))
        if (!item.empty()) items.push_back(item);
    return items;
}

long long number(const std::string& text, long long fallback = 0) {
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() ? value : fallback;
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// The media's length in milliseconds from ffprobe, -1 when it cannot tell
// within five seconds.
long long probeDuration(const std::string& url) {
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0 &&
        url.compare(0, 1, "/") != 0)
        return -1;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"ffprobe",
                          "-v",
                          "error",
                          "-show_entries",
                          "format=duration",
                          "-of",
                          "default=noprint_wrappers=1:nokey=1",
                          url.c_str(),
                          nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "ffprobe", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (spawned == 0 && text.size() < 256) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd fd = {out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&fd, 1, int(left)) <= 0) break;
        char buffer[128];
        const ssize_t got = ::read(out[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, size_t(got));
    }
    ::close(out[0]);
    if (spawned != 0) return -1;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    return end != text.c_str() && seconds > 0 ? static_cast<long long>(seconds * 1000) : -1;
}

struct Player {
    int owner = -1;  // the connection that registered it
    int type = 2;
    std::string mime;
    std::string url;
    long long durationMs = -1;
    int state = 0;
    int error = 0;
    double speed = 1;
    int volume = 50;
    bool persist = false;
    // Play position: positionMs, plus the time since runningSince while playing.
    long long positionMs = 0;
    Clock::time_point runningSince;
    std::deque<int> polls;
    bool starting = false;
    Clock::time_point startAt;
};

struct Client {
    PluginHost* host = nullptr;
    Player unregistered;
};

// Every object of the simulated TV and the thread that moves them in time.
class AVObjects {
public:
    static AVObjects& instance() {
        static AVObjects objects;
        return objects;
    }

    ~AVObjects() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    int connect(PluginHost* host) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable()) m_thread = std::thread(&AVObjects::run, this);
        const int id = ++m_lastClient;
        m_clients[id].host = host;
        return id;
    }

    void disconnect(int client) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_clients.erase(client);
        for (auto it = m_players.begin(); it != m_players.end();) {
            if (it->second.owner == client)
                it = m_players.erase(it);
            else
                ++it;
        }
    }

    std::string execute(int client, const std::vector<std::string>& fields) {
        const std::string& command = fields[0];
        auto param = [&](size_t i) { return i < fields.size() ? fields[i] : std::string(); };
        // ffprobe runs before the lock: it may take a while.
        long long probed = -1;
        if (command == "SetMediaURL" && !knobs().has("avobject.duration_ms"))
            probed = probeDuration(param(1));

        record(client, fields);
        // A late answer: the command is in the record, its effect and answer
        // come after the wait.
        const long long delayMs = knobs().number("avobject.delay." + command, 0);
        std::string readFirst;
        if (delayMs > 0 && command == "GetPlayState" && knobs().has("avobject.read_first")) {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (Player* player = find(client, int(number(param(1), -2))))
                readFirst = "I" + std::to_string(player->state);
        }
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& failing : splitList(knobs().get("avobject.fail")))
            if (failing == command) return "E";
        if (knobs().has("avobject.reply." + command)) return knobs().get("avobject.reply." + command);
        if (!readFirst.empty()) return readFirst;

        if (command == "InitVarFirst" || command == "SetAppID" || command == "SetTrickPlayMode") return "I1";
        if (command == "AllocObjMember") {
            const int handle = int(number(param(2), -1));
            Player player = m_clients[client].unregistered;
            player.owner = client;
            player.type = int(number(param(1), 2));
            player.mime = param(4);
            // A handle that is taken already changes hands.
            m_players[handle] = player;
            return "I1";
        }
        if (command == "InitObjMemberById") {
            m_players.erase(int(number(param(1), -1)));
            return "I1";
        }
        // The handle comes first, except where the value leads.
        const bool valueFirst = command == "SetPlayState" || command == "SetVolume" ||
                                command == "SetMediaURL" || command == "setPlayerBufferSize";
        const int handleAt = command == "SetVideoPosition" ? 5 : valueFirst ? 2 : 1;
        Player* player = find(client, int(number(param(handleAt), -2)));
        if (!player) return "E";
        const std::string value = valueFirst ? param(1) : param(2);
        const int handle = int(number(param(handleAt), -1));
        const Clock::time_point now = Clock::now();

        if (command == "SetMediaURL") {
            player->url = value;
            player->durationMs = knobs().number("avobject.duration_ms", probed);
            player->positionMs = 0;
            return "I1";
        }
        if (command == "Play") {
            if (player->url.empty()) return "I1";
            player->polls.clear();
            for (const std::string& state : splitList(knobs().get("avobject.polls")))
                player->polls.push_back(int(number(state)));
            if (player->polls.empty()) {
                player->starting = true;
                player->startAt = now + std::chrono::milliseconds(knobs().number("avobject.start_ms", 300));
            }
            setState(*player, handle, 3, now);
            return "I0";
        }
        if (command == "GetPlayState") {
            if (!player->polls.empty()) {
                const int state = player->polls.front();
                player->polls.pop_front();
                if (state == 6) player->error = 1;
                setState(*player, handle, state, now);
            }
            return "I" + std::to_string(player->state);
        }
        if (command == "SetPlayState") {
            setState(*player, handle, int(number(value)), now);
            return "I1";
        }
        if (command == "InitPlayerInterface") return "I0";
        if (command == "Stop") {
            player->starting = false;
            player->polls.clear();
            setState(*player, handle, 0, now);
            player->positionMs = 0;
            return "I0";
        }
        if (command == "Pause") return player->state == 1 ? (setState(*player, handle, 2, now), "I1") : "I0";
        if (command == "Resume") return player->state == 2 ? (setState(*player, handle, 1, now), "I1") : "I0";
        if (command == "Seek" || command == "SetStartOffset") {
            player->positionMs = number(value) * 1000;
            player->runningSince = now;
            return "I1";
        }
        if (command == "TrickPlay" || command == "SetSpeed") {
            player->positionMs = position(*player, now);
            player->runningSince = now;
            player->speed = std::strtod(value.c_str(), nullptr);
            return "I1";
        }
        if (command == "GetSpeed") return "I" + std::to_string(player->state == 2 ? 0 : int(player->speed));
        if (command == "GetError") return "I" + std::to_string(player->error);
        if (command == "GetVolume") return "I" + std::to_string(player->volume);
        if (command == "SetVolume") {
            player->volume = int(number(value));
            return "I1";
        }
        if (command == "GetData") return "A" + player->url;
        if (command == "SetPersist") {
            player->persist = number(value) != 0;
            return "I1";
        }
        if (command == "setPlayerBufferSize" || command == "SetVideoPosition") return "I1";
        if (command == "GetSinkProtocolInfo") return "Ahttp-get:*:audio/mpeg:*,http-get:*:video/mpeg:*";
        if (command == "GetSAP") return "I1";
        if (command == "GetCurrentSAP") return "I0";
        if (command == "GetSAPLan") return "I1";
        if (command == "GetTotalPlayTime")
            return "I" + std::to_string(player->durationMs < 0 ? 0 : player->durationMs);
        if (command == "GetCurrentPlayTime") return "I" + std::to_string(position(*player, now));
        return "E";
    }

    // Every command received, answered or not.
    void record(int client, const std::vector<std::string>& fields) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string line = std::to_string(client);
        for (const std::string& field : fields) line += "\t" + escaped(field);
        m_record.push_back(line);
    }

    std::string control(const std::vector<std::string>& fields) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string sub = fields.empty() ? std::string() : fields[0];
        if (sub == "calls") {
            const std::string only = fields.size() > 1 ? fields[1] : std::string();
            std::string out;
            for (const std::string& line : m_record)
                if (only.empty() || line.compare(0, only.size() + 1, only + "\t") == 0) out += line + "\n";
            return out;
        }
        if (sub == "clear") {
            m_record.clear();
            return "T";
        }
        if (sub == "raise" && fields.size() >= 3) {
            auto found = m_players.find(int(number(fields[1], -2)));
            if (found == m_players.end()) return "F";
            // The player changes by itself (the viewer's remote, the stream)
            // and reports it, whatever the state was.
            const int state = int(number(fields[2]));
            takeState(found->second, state, Clock::now());
            m_events.push_back(Event{found->first, found->second.owner, state,
                                     fields.size() > 3 ? fields[3] : std::to_string(found->second.error)});
            m_wake.notify_all();
            return "T";
        }
        if (sub == "hold") {
            m_holding = true;
            return "T";
        }
        if (sub == "release") {
            // Never more than wait now: a later event stays held.
            if (fields.size() > 1)
                m_release = std::min(m_release + size_t(std::max(0LL, number(fields[1]))),
                                     m_held.size() + m_events.size());
            else
                m_holding = false;
            m_wake.notify_all();
            return "T";
        }
        if (sub == "held") return std::to_string(m_holding ? m_held.size() + m_events.size() : m_held.size());
        return "F";
    }

private:
    AVObjects() = default;

    Player* find(int client, int handle) {
        if (handle == -1) {
            auto found = m_clients.find(client);
            return found == m_clients.end() ? nullptr : &found->second.unregistered;
        }
        auto found = m_players.find(handle);
        return found == m_players.end() ? nullptr : &found->second;
    }

    static long long position(const Player& player, Clock::time_point now) {
        long long at = player.positionMs;
        if (player.state == 1)
            at += static_cast<long long>(
                player.speed *
                std::chrono::duration_cast<std::chrono::milliseconds>(now - player.runningSince).count());
        if (at < 0) at = 0;
        if (player.durationMs >= 0 && at > player.durationMs) at = player.durationMs;
        return at;
    }

    // m_mutex held. The player's new state, without an event.
    void takeState(Player& player, int state, Clock::time_point now) {
        m_rescan = true;
        if (player.state == 1) player.positionMs = position(player, now);
        if (state == 1) player.runningSince = now;
        if (state != 3) player.starting = false;
        player.state = state;
        m_wake.notify_all();
    }

    // m_mutex held. Events go out on the thread of this class, in order;
    // every change makes it look at its timers again.
    void setState(Player& player, int handle, int state, Clock::time_point now) {
        const bool changed = player.state != state;
        takeState(player, state, now);
        if (changed && state != 3 && state != 4 && handle != -1)
            m_events.push_back(Event{handle, player.owner, state, std::to_string(player.error)});
    }

    struct Event {
        int handle;
        int owner;
        int type;
        std::string param1;
    };

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            m_rescan = false;
            const Clock::time_point now = Clock::now();
            Clock::time_point next = now + std::chrono::seconds(1);
            for (auto& entry : m_players) {
                Player& player = entry.second;
                if (player.starting) {
                    if (player.startAt <= now)
                        setState(player, entry.first, 1, now);
                    else if (player.startAt < next)
                        next = player.startAt;
                }
                if (player.state == 1 && player.durationMs >= 0 && player.speed > 0) {
                    if (position(player, now) >= player.durationMs) {
                        setState(player, entry.first, 5, now);
                    } else {
                        const auto left = std::chrono::milliseconds(
                            static_cast<long long>((player.durationMs - position(player, now)) /
                                                   player.speed) +
                            1);
                        if (now + left < next) next = now + left;
                    }
                }
            }
            // Every event passes the queue of held ones, so none overtakes
            // another; while holding, only those let go leave it.
            while (!m_events.empty()) {
                m_held.push_back(m_events.front());
                m_events.pop_front();
            }
            while (!m_held.empty() && (!m_holding || m_release > 0)) {
                const Event event = m_held.front();
                m_held.pop_front();
                if (m_holding) --m_release;
                auto owner = m_clients.find(event.owner);
                if (owner != m_clients.end() && owner->second.host)
                    owner->second.host->emit(event.type, event.param1, std::to_string(event.handle));
            }
            if (!m_holding) m_release = 0;
            m_wake.wait_until(lock, next, [&] {
                return m_stop || m_rescan || !m_events.empty() ||
                       (!m_held.empty() && (!m_holding || m_release > 0));
            });
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<int, Client> m_clients;
    std::map<int, Player> m_players;
    std::deque<Event> m_events;
    // Events on their way out; while holding, they leave only as released.
    std::deque<Event> m_held;
    bool m_holding = false;
    size_t m_release = 0;
    std::vector<std::string> m_record;
    int m_lastClient = 0;
    bool m_stop = false;
    bool m_rescan = false;
    std::thread m_thread;
};

class AVObjectSimPlugin : public SimPlugin {
public:
    explicit AVObjectSimPlugin(PluginHost& host) : m_client(AVObjects::instance().connect(&host)) {}
    bool answers(const std::vector<std::string>& fields) override {
        if (!m_hung) return true;
        AVObjects::instance().record(m_client, fields);
        return false;
    }
    std::string execute(const std::vector<std::string>& fields) override {
        std::string reply = AVObjects::instance().execute(m_client, fields);
        if (!fields.empty() && knobs().get("avobject.hang_after") == fields[0]) m_hung = true;
        return reply;
    }
    void closed() override { AVObjects::instance().disconnect(m_client); }

private:
    const int m_client;
    // Answers nothing any more ("avobject.hang_after").
    bool m_hung = false;
};

std::unique_ptr<SimPlugin> makeAVObject(const std::string& version, PluginHost& host) {
    if (version != "1.000") return nullptr;
    return std::unique_ptr<SimPlugin>(new AVObjectSimPlugin(host));
}

const PluginRegistration registration("AVObject", makeAVObject);

}  // namespace

std::string avobject::control(const std::vector<std::string>& fields) {
    return AVObjects::instance().control(fields);
}

}  // namespace qoxsim
