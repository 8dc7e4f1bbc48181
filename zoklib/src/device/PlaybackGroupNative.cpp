#include "PlaybackGroupNative.h"

#include "AudioESPlayerNative.h"
#include "ESPlayerTrace.h"
#include "VideoESPlayerNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

namespace {
const char* const CLS = "PlaybackGroupNative";
}

PlaybackGroupNative::PlaybackGroupNative(ESManagerNative* manager)
    : m_manager(manager), m_adapter(IESPlayerEmp::create()), m_referenceClock(new ReferenceClockNative) {
    if (m_adapter) {
        m_adapter->Init();
        m_adapter->SetESPlayerEmpCaller(2);
    } else {
        ES_TRACE_NO_ADAPTER(CLS, CLS);
    }
    m_referenceClock->setSpeed(0);
}

PlaybackGroupNative::~PlaybackGroupNative() {
    // Each player ends its feeding loop and stops its own connection first.
    for (ESPlayerNative* player : m_players) delete player;
    m_players.clear();
    m_adapter.reset();
}

Status PlaybackGroupNative::createStreamPlayer(const StreamPlayerInitData& data,
                                               const std::shared_ptr<IESPlayerCallback>& callback,
                                               IElementaryStreamPlayer*& out) {
    out = nullptr;
    const MediaAttributes* media = data.mediaAttributes;
    if (!media) return INITIALIZATION_ERROR;
    std::unique_ptr<ESPlayerNative> player;
    if (media->mMediaType != 0) {
        if (!media->mVideoAttributes) return INITIALIZATION_ERROR;
        if (media->mVideoAttributes->mFormat3D == MVC_COMBINED) return MVC_COMBINED_NOT_SUPPORTED;
        player.reset(new VideoESPlayerNative);
        if (m_adapter) {
            bool accepted = false;
            m_adapter->SetVideoStreamInfo(media->mVideoAttributes, accepted);
        } else {
            ES_TRACE_NO_ADAPTER(CLS, "createStreamPlayer");
        }
    } else {
        if (!media->mAudioAttributes) return INITIALIZATION_ERROR;
        player.reset(new AudioESPlayerNative);
        if (m_adapter) {
            bool accepted = false;
            m_adapter->SetAudioStreamInfo(media->mAudioAttributes, accepted);
        } else {
            ES_TRACE_NO_ADAPTER(CLS, "createStreamPlayer");
        }
    }
    if (player->init(data, callback, this) != OK) return INITIALIZATION_ERROR;
    out = player.get();
    m_players.insert(player.release());
    return OK;
}

void PlaybackGroupNative::destroyStreamPlayer(IElementaryStreamPlayer* player) {
    for (auto it = m_players.begin(); it != m_players.end(); ++it) {
        if (*it != player) continue;
        ESPlayerNative* found = *it;
        m_players.erase(it);
        delete found;
        return;
    }
}

bool PlaybackGroupNative::setPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& info) {
    if (!m_adapter) {
        ES_TRACE_NO_ADAPTER(CLS, "setPixelAspectRatioInfo");
        return false;
    }
    return m_adapter->SetPixelAspectRatioInfo(info);
}

bool PlaybackGroupNative::setPlaybackState(PlaybackState state) {
    if (state == PAUSE) {
        m_referenceClock->setSpeed(0);
    } else {
        for (ESPlayerNative* player : m_players)
            if (!player->readyForPlaybackStart()) return false;
        m_referenceClock->setSpeed(ReferenceClockNative::NORMAL_SPEED);
    }
    if (state == getPlaybackState()) return true;
    if (!m_adapter) {
        ES_TRACE_NO_ADAPTER(CLS, "setPlaybackState");
        return false;
    }
    if (state != PAUSE)
        m_adapter->Play();
    else
        m_adapter->Pause();
    base::ScopedMutex lock(m_mutex);
    m_playbackState = state;
    return true;
}

IPlaybackGroup::PlaybackState PlaybackGroupNative::getPlaybackState() {
    base::ScopedMutex lock(m_mutex);
    return m_playbackState;
}

void PlaybackGroupNative::flush() {
    m_referenceClock->setSpeed(0);
    for (ESPlayerNative* player : m_players) player->beginFlush();
    m_referenceClock->invalidateCurrPresentationTime();
    m_referenceClock->invalidateAudioPresentationTime();
    m_referenceClock->invalidateVideoPresentationTime();
    for (ESPlayerNative* player : m_players) player->endFlush();
}

IPlaybackGroup::Rect PlaybackGroupNative::setVideoWindow(const Rect& target, uint32_t) {
    bool hasVideo = false;
    for (ESPlayerNative* player : m_players) {
        if (player->getMediaType() == 1) {
            hasVideo = true;
            break;
        }
    }
    if (!hasVideo) return target;
    if (!m_adapter) {
        ES_TRACE_NO_ADAPTER(CLS, "setVideoWindow");
        return m_videoWindow;
    }
    if (m_adapter->SetOutputArea(target)) m_videoWindow = target;
    return m_videoWindow;
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
