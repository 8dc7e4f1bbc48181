#ifndef QUORVEX_MEDIACONTROL_TRACKSELECTIONRULES_H
#define QUORVEX_MEDIACONTROL_TRACKSELECTIONRULES_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IMediaControl.h"
#include "ZVErr.h"

namespace quorvex {
namespace mediacontrol {

// The rules that turn the user's audio and subtitle requests into a track
// pair, over one snapshot of the session's track records. Pure: the caller
// takes the snapshot under its manifest lock and acts on the answers.
class TrackSelectionRules {
public:
    typedef std::pair<std::string, std::string> Combination;

    // Whether the session has a manifest; the rules read only the last one.
    bool hasManifest = false;
    // The last manifest's preferred (audio id, subtitle id) pairs, in order.
    std::vector<Combination> combinations;
    std::vector<IMediaControl::AudioTrackInfo> audioTracks;
    std::vector<IMediaControl::SubtitleTrackInfo> subtitleTracks;
    // The account's user-interface languages; read only when an audio track
    // forbids turning subtitles off and names no subtitle of its own.
    std::vector<std::string> uiLanguages;

    // The subtitle that goes with an audio track: a preferred pair, the
    // track's own default, "none" when it allows that, else the first
    // subtitle in a user-interface language or the first subtitle.
    // ZVErr_BadParameter for an unknown audio track or one that needs
    // subtitles when there are none.
    ZVErr defaultSubtitleForAudio(const std::string& audio, std::string& subtitle) const;
    // Fills an empty audio name from the preferred pairs or the native
    // track, then the subtitle for it; names are left as they were where no
    // rule gives one.
    void chooseDefaultTracks(std::string& audio, std::string& subtitle) const;
    // Whether the audio track of that name allows the subtitle (empty: off).
    // An unknown audio track allows everything.
    bool subtitleAllowed(const std::string& audio, const std::string& subtitle) const;
    // Position of the first subtitle track of that name, -1 when none.
    int32_t subtitleIndexOf(const std::string& name) const;
    int32_t audioIndexOf(const std::string& name) const;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
