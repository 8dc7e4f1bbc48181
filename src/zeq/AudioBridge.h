#ifndef QUORVEX_ZEQ_AUDIOBRIDGE_H
#define QUORVEX_ZEQ_AUDIOBRIDGE_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "IAudioMixer.h"
#include "Mutex.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {

// The script object "audio": UI sound clips downloaded from URLs and played
// through the device's audio mixer, each request answered by an "Audio"
// event. Without a mixer (this TV) every load fails and the properties read
// null. Requests run on the hub's pool threads, downloads end on the
// downloader's thread and plays on the mixer's thread.
class AudioBridge : public ZvObject, public device::IAudioMixer::AudioListener {
public:
    enum Method { Load = 0, Play, Stop, Unload, UnloadAll, MethodCount };
    enum Property { Codecs = 0, Urls, PropertyCount };

    struct PlayRequest {
        uint32_t id;
        double volume;
    };

    struct Sound {
        // Non-zero once the mixer took the clip.
        uint32_t handle = 0;
        // Loads waiting for the download.
        std::deque<uint32_t> pendingLoads;
        // The front one is the play in progress.
        std::deque<PlayRequest> playRequests;
        uint32_t playId = 0;
        // The clip goes once its download or play has ended.
        bool unloading = false;
    };

    AudioBridge();
    // Stops and unloads every clip without answering anything.
    ~AudioBridge() override;

    bool invoke(int method, const Request& request) override;
    bool getProperty(int property, base::Variant* value) override;
    // Takes the mixer of the published device library.
    void libraryChanged(const std::shared_ptr<IZokLib>& library) override;
    void playbackComplete(const std::string& url) override;

    // The mixer the object drives; libraryChanged sets the device library's.
    void setMixer(const std::shared_ptr<device::IAudioMixer>& mixer);

    static const PropertyInfo propertyTable[];
    static const MethodInfo* methodTable();
    // The name of a mixer codec number; empty for unknown numbers.
    static const char* codecName(int32_t codec);

private:
    // The downloader and what its completions reach the object through: a
    // back pointer cleared under its mutex, so that a completion never holds
    // the object alive (and the downloader is never released on its own
    // thread).
    struct Download;

    void load(const std::string& url, uint32_t id);
    void play(const std::string& url, double volume, uint32_t id);
    bool stop(const std::string& url);
    // With m_soundsMutex held; true when the sound was removed.
    bool unloadLocked(std::map<std::string, Sound>::iterator sound);
    void downloadCompleted(const std::string& url, const std::vector<uint8_t>& bytes);
    // With m_soundsMutex held.
    void startDownload(const std::string& url);
    // Starts the front play of the sound; false (answered and dropped) when
    // the mixer refuses it. With m_soundsMutex held.
    bool startPlay(const std::string& url, Sound& sound);
    void answer(uint32_t id, const std::string& url, bool success, uint64_t size);
    std::shared_ptr<device::IAudioMixer> mixer() const;
    std::weak_ptr<device::IAudioMixer::AudioListener> self();
    static void downloaded(const std::string& url, const std::vector<uint8_t>& bytes, void* download);

    std::map<std::string, Sound> m_sounds;
    mutable base::Mutex m_soundsMutex{MutexRank_AudioBridge, "AudioBridge"};
    // The downloader with the back pointer its completions use; made on the
    // first download.
    std::unique_ptr<Download> m_download;
    std::shared_ptr<device::IAudioMixer> m_mixer;
    std::atomic<bool> m_destroyed{false};
};

}  // namespace zeq
}  // namespace quorvex

#endif
