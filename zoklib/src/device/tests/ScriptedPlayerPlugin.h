#ifndef QUORVEX_DEVICE_TESTS_SCRIPTEDPLAYERPLUGIN_H
#define QUORVEX_DEVICE_TESTS_SCRIPTEDPLAYERPLUGIN_H

// A scripted TV player plug-in for the elementary-stream layer's tests,
// installed in place of the plug-in adapter for the lifetime of a
// ScriptedPlayerPlugin. Every connection (manager 1, group 2, video 3,
// audio 4) answers from one shared script: replies "T" unless told to
// refuse a command, a packet queue per player that fills with each accepted
// packet and drains by one on every queue query while playing, a position,
// commands that block until released, and a log of every command.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IESPlayerEmp.h"
#include "WaitFor.h"

namespace quorvex {
namespace device {
namespace test {

struct PluginPacket {
    int32_t caller = 0;
    int64_t pts = 0;
    std::string bytes;
    bool endOfStream = false;
};

class ScriptedPlayerPlugin {
public:
    ScriptedPlayerPlugin() {
        esplayer::IESPlayerEmp::setFactory([this]() -> std::unique_ptr<esplayer::IESPlayerEmp> {
            return std::unique_ptr<esplayer::IESPlayerEmp>(new Connection(*this));
        });
    }
    ~ScriptedPlayerPlugin() { esplayer::IESPlayerEmp::setFactory(nullptr); }

    // Script knobs.
    void refuse(const std::string& command, bool refused = true) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (refused)
            m_refused.insert(command);
        else
            m_refused.erase(command);
    }
    // The next `count` replies of a command are "F".
    void refuseTimes(const std::string& command, int count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refuseCounts[command] = count;
    }
    // The command waits in the plug-in until release().
    void block(const std::string& command) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocked.insert(command);
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_blocked.clear();
        m_changed.notify_all();
    }
    void setPosition(int64_t position) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_position = position;
    }
    // Drains the queues only when asked (the TV has not started decoding).
    void setDraining(bool draining) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_draining = draining;
    }
    void drain(int32_t caller, int32_t count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue[caller] = std::max(0, m_queue[caller] - count);
    }

    // A line of the test's own in the command log.
    void mark(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(text);
    }

    // What happened.
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    int count(const std::string& command) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(std::count(m_commands.begin(), m_commands.end(), command));
    }
    std::vector<PluginPacket> packets(int32_t caller) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<PluginPacket> out;
        for (const PluginPacket& packet : m_packets)
            if (packet.caller == caller) out.push_back(packet);
        return out;
    }
    int32_t queued(int32_t caller) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queue[caller];
    }
    // Waits until the predicate on this plug-in holds, at most timeoutMs.
    template <class Predicate>
    bool waitFor(Predicate predicate, int timeoutMs = quorvex::test::kHangMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (predicate()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return predicate();
    }

private:
    // The writer that the connection hands to its player: keeps the bytes
    // and the attributes of the sample being written.
    class Writer : public esplayer::IESPlayerEmp::IPacketWriter {
    public:
        esplayer::Status initSample(const esplayer::ISampleAttributes& attributes) override {
            m_attributes = &attributes;
            m_bytes.clear();
            return esplayer::OK;
        }
        uint32_t write(const uint8_t* data, uint32_t length, uint32_t) override {
            m_bytes.append(reinterpret_cast<const char*>(data), length);
            return length;
        }
        const esplayer::ISampleAttributes* getSampleAttributes() const override { return m_attributes; }
        void reset() override {
            m_attributes = nullptr;
            m_bytes.clear();
        }
        const std::string& bytes() const { return m_bytes; }

    private:
        const esplayer::ISampleAttributes* m_attributes = nullptr;
        std::string m_bytes;
    };

    class Connection : public esplayer::IESPlayerEmp {
    public:
        explicit Connection(ScriptedPlayerPlugin& plugin) : m_plugin(plugin) {}

        bool SetESPlayerEmpCaller(int32_t caller) override {
            m_caller = caller;
            return m_plugin.reply(m_caller, "SetESPlayerEmpCaller");
        }
        bool SetESPlayerCallback(esplayer::IESPlayerCallback* callback) override {
            return callback != nullptr;
        }
        std::unique_ptr<IPacketWriter> createWriter(int32_t, uint32_t) override {
            return std::unique_ptr<IPacketWriter>(new Writer);
        }
        bool Init() override { return m_plugin.reply(m_caller, "Init"); }
        bool Play() override { return m_plugin.reply(m_caller, "Play"); }
        bool Pause() override { return m_plugin.reply(m_caller, "Pause"); }
        bool Flush() override { return m_plugin.reply(m_caller, "Flush"); }
        bool FlushAudio() override { return m_plugin.reply(m_caller, "FlushAudio"); }
        bool Stop() override { return m_plugin.reply(m_caller, "Stop"); }
        bool SetOutputArea(const esplayer::IPlaybackGroup::Rect&) override {
            return m_plugin.reply(m_caller, "SetOutputArea");
        }
        bool SetPixelAspectRatioInfo(const std::vector<esplayer::PixelAspectRatioInfo>& entries) override {
            return !entries.empty() && m_plugin.reply(m_caller, "SetPixelAspectRatioInfo");
        }
        bool SetVideoStreamInfo(const esplayer::VideoAttributes* attributes, bool& set) override {
            return m_plugin.streamInfo(m_caller, "SetVideoStreamInfo", attributes != nullptr, set);
        }
        bool SetAudioStreamInfo(const esplayer::AudioAttributes* attributes, bool& set) override {
            return m_plugin.streamInfo(m_caller, "SetAudioStreamInfo", attributes != nullptr, set);
        }
        bool SubmitPacketVideo(IPacketWriter* writer, bool& set, int32_t) override {
            if (!writer) return m_plugin.packet(m_caller, "SubmitPacketVideoEndOfStream", nullptr, set);
            const esplayer::ISampleAttributes* attributes = writer->getSampleAttributes();
            const esplayer::MediaAttributes* media = attributes ? attributes->getMediaAttributes() : nullptr;
            if (media && media->mVideoAttributes && !set && attributes->hasNewMediaAttributes())
                SetVideoStreamInfo(media->mVideoAttributes, set);
            return m_plugin.packet(m_caller, "SubmitPacketVideo", static_cast<Writer*>(writer), set);
        }
        bool SubmitPacketAudio(IPacketWriter* writer, bool& set) override {
            const esplayer::ISampleAttributes* attributes = writer->getSampleAttributes();
            const esplayer::MediaAttributes* media = attributes ? attributes->getMediaAttributes() : nullptr;
            if (media && media->mAudioAttributes) SetAudioStreamInfo(media->mAudioAttributes, set);
            return m_plugin.packet(m_caller, "SubmitPacketAudio", static_cast<Writer*>(writer), set);
        }
        bool GetNumberOfPacketsInPktQueue(int32_t& count) override {
            return m_plugin.queueDepth(m_caller, count);
        }
        bool GetCurrentPosition(int64_t& position) override {
            if (!m_plugin.reply(m_caller, "GetCurrentPosition")) return false;
            std::lock_guard<std::mutex> lock(m_plugin.m_mutex);
            position = m_plugin.m_position;
            return true;
        }

    private:
        ScriptedPlayerPlugin& m_plugin;
        int32_t m_caller = 0;
    };

    // Logs the command, waits while it is blocked, and answers it.
    bool reply(int32_t caller, const std::string& command) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return replyLocked(caller, command, lock);
    }
    bool replyLocked(int32_t caller, const std::string& command, std::unique_lock<std::mutex>& lock) {
        m_commands.push_back(std::to_string(caller) + ":" + command);
        m_changed.wait(lock, [&] { return !m_blocked.count(command); });
        auto counted = m_refuseCounts.find(command);
        if (counted != m_refuseCounts.end() && counted->second > 0) {
            --counted->second;
            return false;
        }
        if (m_refused.count(command)) return false;
        if (command == "Play") m_playing = true;
        if (command == "Pause") m_playing = false;
        if (command == "Flush") m_queue[caller] = 0;
        if (command == "FlushAudio") m_queue[4] = 0;
        return true;
    }
    bool streamInfo(int32_t caller, const std::string& command, bool valid, bool& set) {
        if (!valid || !reply(caller, command)) return false;
        set = true;
        return true;
    }
    bool packet(int32_t caller, const std::string& command, const Writer* writer, bool&) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!replyLocked(caller, command, lock)) return false;
        PluginPacket packet;
        packet.caller = caller;
        packet.endOfStream = writer == nullptr;
        if (writer) {
            packet.bytes = writer->bytes();
            packet.pts =
                writer->getSampleAttributes() ? writer->getSampleAttributes()->getPTS() : 4294967295LL;
            ++m_queue[caller];
        }
        m_packets.push_back(packet);
        return true;
    }
    bool queueDepth(int32_t caller, int32_t& count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!replyLocked(caller, "GetNumberOfPacketsInPktQueue", lock)) return false;
        if ((m_playing || m_draining) && m_queue[caller] > 0) --m_queue[caller];
        count = m_queue[caller];
        return true;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_commands;
    std::vector<PluginPacket> m_packets;
    std::set<std::string> m_refused;
    std::map<std::string, int> m_refuseCounts;
    std::set<std::string> m_blocked;
    std::map<int32_t, int32_t> m_queue;
    int64_t m_position = 0;
    bool m_playing = false;
    bool m_draining = false;
};

}  // namespace test
}  // namespace device
}  // namespace quorvex

#endif
