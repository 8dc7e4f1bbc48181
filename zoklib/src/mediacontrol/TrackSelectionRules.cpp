#include "TrackSelectionRules.h"

#include <algorithm>

#include "Log.h"
#include "TraceArea.h"
#include "ZVErrorCode.h"

namespace quorvex {
namespace mediacontrol {

namespace {

const char* const kNone = "none";

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

int32_t TrackSelectionRules::subtitleIndexOf(const std::string& name) const {
    for (size_t i = 0; i < subtitleTracks.size(); ++i)
        if (subtitleTracks[i].id == name) return static_cast<int32_t>(i);
    return -1;
}

int32_t TrackSelectionRules::audioIndexOf(const std::string& name) const {
    for (size_t i = 0; i < audioTracks.size(); ++i)
        if (audioTracks[i].id == name) return static_cast<int32_t>(i);
    return -1;
}

ZVErr TrackSelectionRules::defaultSubtitleForAudio(const std::string& audio, std::string& subtitle) const {
    for (const Combination& pair : combinations) {
        if (pair.first == audio && pair.second != kNone) {
            subtitle = pair.second;
            return ZVErr();
        }
    }
    const int32_t index = audioIndexOf(audio);
    if (index < 0) {
        base::Log::warn(TRACE_MEDIACONTROL, "Audio track %s not found", audio.c_str());
        return ZVErr(ZVErr_BadParameter);
    }
    const IMediaControl::AudioTrackInfo& track = audioTracks[index];
    if (!track.defaultSubtitleTrack.empty()) {
        subtitle = track.defaultSubtitleTrack;
        return ZVErr();
    }
    if (!contains(track.disallowedSubtitleTracks, kNone)) {
        subtitle = kNone;
        return ZVErr();
    }
    if (subtitleTracks.empty()) {
        base::Log::error(TRACE_MEDIACONTROL,
                         "audio track %s has disallowed \"none\" but no available subtitles", audio.c_str());
        return ZVErr(ZVErr_BadParameter);
    }
    for (const IMediaControl::SubtitleTrackInfo& candidate : subtitleTracks) {
        if (contains(uiLanguages, candidate.language)) {
            subtitle = candidate.id;
            return ZVErr();
        }
    }
    subtitle = subtitleTracks.front().id;
    return ZVErr();
}

void TrackSelectionRules::chooseDefaultTracks(std::string& audio, std::string& subtitle) const {
    if (audio.empty()) {
        if (!hasManifest) return;
        bool chosen = false;
        for (const Combination& pair : combinations) {
            if (pair.first != kNone && audioIndexOf(pair.first) < 0) continue;
            if (pair.second == kNone) {
                audio = pair.first;
                chosen = true;
                break;
            }
            if (subtitleIndexOf(pair.second) >= 0) {
                audio = pair.first;
                subtitle = pair.second;
                return;
            }
        }
        if (!chosen) {
            for (const IMediaControl::AudioTrackInfo& track : audioTracks) {
                if (track.isNative) {
                    audio = track.id;
                    break;
                }
            }
        }
    }
    std::string found;
    if (defaultSubtitleForAudio(audio, found).ok()) {
        subtitle = found;
    } else {
        base::Log::warn(TRACE_MEDIACONTROL, "Unable to match subtitle track to audio %s", audio.c_str());
    }
}

bool TrackSelectionRules::subtitleAllowed(const std::string& audio, const std::string& subtitle) const {
    const int32_t index = audioIndexOf(audio);
    if (index < 0) return true;
    const std::vector<std::string>& disallowed = audioTracks[index].disallowedSubtitleTracks;
    if (contains(disallowed, subtitle) || (subtitle.empty() && contains(disallowed, kNone))) {
        base::Log::warn(TRACE_MEDIACONTROL, "subtitleTrack %s not allowed with audio track %s",
                        subtitle.c_str(), audio.c_str());
        return false;
    }
    return true;
}

}  // namespace mediacontrol
}  // namespace quorvex
