#include "AudioBridge.h"

#include "HttpDownloader.h"
#include "IDeviceLib.h"

namespace quorvex {
namespace zeq {

using base::ScopedMutex;
using base::Variant;

namespace {

const char kAudioEventName[] = "Audio";
// The id of a request without "id": nothing answers it.
const uint32_t kNoId = 0xFFFFFFFFu;

}  // namespace

struct AudioBridge::Download {
    explicit Download(AudioBridge* owner)
        : bridge(owner), downloader(new net::HttpDownloader("AudioBridge")) {}

    std::mutex mutex;
    AudioBridge* bridge;
    // Last, so that it (and its thread) goes before the mutex.
    std::unique_ptr<net::HttpDownloader> downloader;
};

const ZvObject::PropertyInfo AudioBridge::propertyTable[] = {
    {"codecs", ReadOnly},
    {"urls", ReadOnly},
    {nullptr, 0},
};

const ZvObject::MethodInfo* AudioBridge::methodTable() {
    static const MethodInfo table[] = {
        {"load", argumentNames("URL")},
        {"play", argumentNames("URL", "volume")},
        {"stop", argumentNames("URL")},
        {"unload", argumentNames("URL")},
        {"unloadAll", {}},
        {nullptr, {}},
    };
    return table;
}

const char* AudioBridge::codecName(int32_t codec) {
    static const char* const kNames[] = {"WMA", "OGG_VORBIS", "AAC", "DDPLUS", "DD", "WAV", "MP3"};
    return codec >= 0 && codec < 7 ? kNames[codec] : "";
}

AudioBridge::AudioBridge() : ZvObject("audio", propertyTable, methodTable()) {}

AudioBridge::~AudioBridge() {
    m_destroyed.store(true);
    // A completion that is running finishes first; later ones find nobody.
    if (m_download) {
        std::lock_guard<std::mutex> lock(m_download->mutex);
        m_download->bridge = nullptr;
    }
    std::shared_ptr<device::IAudioMixer> mixer;
    {
        ScopedMutex lock(m_soundsMutex);
        mixer = std::move(m_mixer);
        if (mixer) {
            for (const auto& entry : m_sounds) {
                const Sound& sound = entry.second;
                if (!sound.playRequests.empty()) mixer->stop(sound.handle, entry.first, sound.playId);
                mixer->unload(sound.handle, entry.first);
            }
        }
        m_sounds.clear();
    }
    mixer.reset();
    m_download.reset();
}

void AudioBridge::libraryChanged(const std::shared_ptr<IZokLib>&) {
    const std::shared_ptr<device::IDeviceLib> deviceLib = device::IDeviceLib::instance();
    setMixer(deviceLib ? deviceLib->getAudioMixer() : nullptr);
}

void AudioBridge::setMixer(const std::shared_ptr<device::IAudioMixer>& mixer) {
    ScopedMutex lock(m_soundsMutex);
    m_mixer = mixer;
}

std::shared_ptr<device::IAudioMixer> AudioBridge::mixer() const {
    ScopedMutex lock(m_soundsMutex);
    return m_mixer;
}

std::weak_ptr<device::IAudioMixer::AudioListener> AudioBridge::self() {
    const std::shared_ptr<ZvObject> owner = weak_from_this().lock();
    if (!owner) return std::weak_ptr<device::IAudioMixer::AudioListener>();
    return std::shared_ptr<device::IAudioMixer::AudioListener>(owner, this);
}

void AudioBridge::answer(uint32_t id, const std::string& url, bool success, uint64_t size) {
    if (id == kNoId) return;
    Variant data;
    data["id"] = static_cast<long long>(static_cast<int32_t>(id));
    data["URL"] = url;
    data["success"] = success;
    data["size"] = static_cast<long long>(size);
    sendEvent(kAudioEventName, std::move(data), messageTime());
}

bool AudioBridge::invoke(int method, const Request& request) {
    if (m_destroyed.load()) return false;
    bool ok = true;
    const int32_t given = request.request.mapInt("id", &ok);
    const uint32_t id = ok ? static_cast<uint32_t>(given) : kNoId;
    const std::string url = request.request.mapString("URL");
    switch (method) {
        case Load:
            load(url, id);
            return true;
        case Play:
            play(url, request.request.mapDouble("volume", nullptr, 0.0), id);
            return true;
        case Stop:
            answer(id, url, stop(url), 0);
            return true;
        case Unload: {
            bool removed = false;
            {
                ScopedMutex lock(m_soundsMutex);
                const auto sound = m_sounds.find(url);
                if (sound != m_sounds.end() && !sound->second.unloading) removed = unloadLocked(sound);
            }
            if (removed) sendPropertyUpdate({Urls});
            answer(id, url, true, 0);
            return true;
        }
        case UnloadAll: {
            bool removed = false;
            {
                ScopedMutex lock(m_soundsMutex);
                for (auto sound = m_sounds.begin(); sound != m_sounds.end();) {
                    const auto next = std::next(sound);
                    if (!sound->second.unloading && unloadLocked(sound)) removed = true;
                    sound = next;
                }
            }
            if (removed) sendPropertyUpdate({Urls});
            if (id != kNoId) {
                Variant data;
                data["id"] = static_cast<long long>(static_cast<int32_t>(id));
                data["success"] = true;
                data["size"] = 0;
                sendEvent(kAudioEventName, std::move(data), messageTime());
            }
            return true;
        }
        default:
            return ZvObject::invoke(method, request);
    }
}

bool AudioBridge::getProperty(int property, Variant* value) {
    if (m_destroyed.load()) return false;
    ScopedMutex lock(m_soundsMutex);
    if (!m_mixer) {
        *value = Variant();
        return true;
    }
    Variant::Array list;
    switch (property) {
        case Codecs:
            for (int32_t codec : m_mixer->getSupportedCodecs()) list.emplace_back(codecName(codec));
            break;
        case Urls:
            for (const auto& entry : m_sounds)
                if (entry.second.handle != 0) list.emplace_back(entry.first);
            break;
        default:
            return false;
    }
    *value = Variant(std::move(list));
    return true;
}

void AudioBridge::load(const std::string& url, uint32_t id) {
    ScopedMutex lock(m_soundsMutex);
    if (!m_mixer) {
        answer(id, url, false, 0);
        return;
    }
    const auto found = m_sounds.find(url);
    if (found == m_sounds.end()) {
        m_sounds[url].pendingLoads.push_back(id);
        startDownload(url);
    } else if (found->second.unloading) {
        answer(id, url, false, 0);
    } else if (found->second.handle != 0) {
        answer(id, url, true, 0);
    } else {
        found->second.pendingLoads.push_back(id);
    }
}

void AudioBridge::startDownload(const std::string& url) {
    if (!m_download) m_download.reset(new Download(this));
    m_download->downloader->download(url, &AudioBridge::downloaded, m_download.get());
}

void AudioBridge::downloaded(const std::string& url, const std::vector<uint8_t>& bytes, void* download) {
    auto* self = static_cast<Download*>(download);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (self->bridge) self->bridge->downloadCompleted(url, bytes);
}

void AudioBridge::downloadCompleted(const std::string& url, const std::vector<uint8_t>& bytes) {
    ScopedMutex lock(m_soundsMutex);
    const auto found = m_sounds.find(url);
    if (found == m_sounds.end()) return;
    Sound& sound = found->second;
    if (sound.unloading) {
        for (uint32_t id : sound.pendingLoads) answer(id, url, false, 0);
        m_sounds.erase(found);
        return;
    }
    if (sound.pendingLoads.empty()) return;
    const uint32_t id = sound.pendingLoads.front();
    sound.pendingLoads.pop_front();
    if (bytes.empty()) {
        answer(id, url, false, 0);
        // The next waiting load gets a download of its own.
        if (!sound.pendingLoads.empty())
            startDownload(url);
        else
            m_sounds.erase(found);
        return;
    }
    uint32_t handle = 0;
    uint64_t size = 0;
    const bool loaded = m_mixer && m_mixer->load(url, bytes, &handle, &size).ok();
    if (loaded) {
        sound.handle = handle;
        sendPropertyUpdate({Urls});
        answer(id, url, true, size);
    } else {
        answer(id, url, false, 0);
    }
    // The clip is there for the others already, or refused for them too:
    // either way every waiting load has its answer now.
    for (uint32_t waiting : sound.pendingLoads) answer(waiting, url, false, 0);
    sound.pendingLoads.clear();
    if (!loaded) m_sounds.erase(found);
}

bool AudioBridge::startPlay(const std::string& url, Sound& sound) {
    const PlayRequest request = sound.playRequests.front();
    uint32_t playId = 0;
    if (m_mixer && m_mixer->play(sound.handle, request.volume, self(), url, &playId).ok()) {
        sound.playId = playId;
        return true;
    }
    sound.playRequests.pop_front();
    answer(request.id, url, false, 0);
    return false;
}

void AudioBridge::play(const std::string& url, double volume, uint32_t id) {
    ScopedMutex lock(m_soundsMutex);
    const auto found = m_sounds.find(url);
    if (found == m_sounds.end() || found->second.handle == 0 || found->second.unloading || !m_mixer) {
        answer(id, url, false, 0);
        return;
    }
    Sound& sound = found->second;
    if (!sound.playRequests.empty()) {
        // The new play starts once the mixer reports the stopped one's end.
        m_mixer->stop(sound.handle, url, sound.playId);
        sound.playRequests.push_back({id, volume});
        return;
    }
    sound.playRequests.push_back({id, volume});
    startPlay(url, sound);
}

bool AudioBridge::stop(const std::string& url) {
    ScopedMutex lock(m_soundsMutex);
    const auto found = m_sounds.find(url);
    if (found == m_sounds.end() || found->second.playId == 0 || found->second.unloading || !m_mixer)
        return false;
    Sound& sound = found->second;
    // The waiting plays go unanswered; the one in progress is answered when
    // its end is reported.
    sound.playRequests.resize(1);
    return m_mixer->stop(sound.handle, url, sound.playId).ok();
}

bool AudioBridge::unloadLocked(std::map<std::string, Sound>::iterator found) {
    Sound& sound = found->second;
    if (sound.handle != 0 && sound.playRequests.empty()) {
        if (m_mixer) m_mixer->unload(sound.handle, found->first);
        m_sounds.erase(found);
        return true;
    }
    sound.unloading = true;
    if (!sound.playRequests.empty() && m_mixer) m_mixer->stop(sound.handle, found->first, sound.playId);
    return false;
}

void AudioBridge::playbackComplete(const std::string& url) {
    if (m_destroyed.load()) return;
    bool removed = false;
    {
        ScopedMutex lock(m_soundsMutex);
        const auto found = m_sounds.find(url);
        if (found == m_sounds.end() || found->second.playRequests.empty()) return;
        Sound& sound = found->second;
        if (sound.unloading) {
            for (const PlayRequest& request : sound.playRequests) answer(request.id, url, false, 0);
            if (m_mixer) m_mixer->unload(sound.handle, url);
            m_sounds.erase(found);
            removed = true;
        } else {
            answer(sound.playRequests.front().id, url, true, 0);
            sound.playRequests.pop_front();
            // Of the plays queued meanwhile only the last starts.
            while (sound.playRequests.size() > 1) {
                answer(sound.playRequests.front().id, url, false, 0);
                sound.playRequests.pop_front();
            }
            sound.playId = 0;
            if (!sound.playRequests.empty()) startPlay(url, sound);
        }
    }
    if (removed) sendPropertyUpdate({Urls});
}

}  // namespace zeq
}  // namespace quorvex
