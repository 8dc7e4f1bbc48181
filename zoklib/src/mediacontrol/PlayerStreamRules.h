#ifndef QUORVEX_MEDIACONTROL_PLAYERSTREAMRULES_H
#define QUORVEX_MEDIACONTROL_PLAYERSTREAMRULES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ISystem.h"
#include "ZVErr.h"

namespace quorvex {
namespace ase {
class IAseConfigParameter;
class Manifest;
class ManifestTrack;
}  // namespace ase

namespace mediacontrol {

// The player's track choice for one manifest; one per manifest of a session,
// at the manifest's index. Positions index audioTracks/videoTracks; the
// vectors hold manifest track indexes.
struct ManifestMetaData {
    int32_t lastSelectedAudioStream = -1;
    int32_t lastSelectedVideoStream = -1;
    int32_t lastPresentedAudioTrack = -1;
    int32_t lastPresentedAudioStream = -1;
    int32_t lastPresentedVideoStream = -1;
    int32_t defaultAudio = -1;
    int32_t selectedAudio = -1;
    // Differs from selectedAudio while an audio switch waits for the pump.
    int32_t currentAudio = -1;
    int32_t selectedVideo = -1;
    std::vector<int32_t> audioTracks;
    std::vector<int32_t> videoTracks;
    // Per manifest track: the number of streams of all tracks before it, so
    // that track base + stream position is the device's global stream index.
    std::vector<int32_t> streamIndexBases;
};

// The rules by which the player turns manifests, device capabilities and
// streaming parameters into what it hands the device and the engine. They
// need no running session, so the player and its tests share them.
namespace PlayerStreamRules {

// The content profile of a stream key ("<profile> <downloadable id>"); -1
// unless the key is exactly two blank-separated words with a numeric first.
int32_t profileOfStreamKey(const std::string& streamKey);
// The profile family the device open takes for a video profile (255 when
// the profile is not one the device knows).
int32_t profileFamily(int32_t profile);
// False for the protected profiles, true for every other.
bool isClearContent(int32_t profile);
// The largest width and height over the device's video profile lists (0 x 0
// without profiles); only fast play limits the device by it.
void largestVideoSize(const device::ISystem::Capability& capability, uint32_t& width, uint32_t& height);

// The track choice of a manifest for the requested video type (0 2D, 1 3D;
// any other matches no track). ZVErr_BadParameter when no video track of
// that type exists. The preferred audio id, when it names a track, wins over
// the native track; without either the first audio track is used.
ZVErr chooseTracks(const ase::Manifest& manifest, const std::string& preferredAudioTrackId, int32_t videoType,
                   ManifestMetaData& out);
// The difference of the first two serving locations' weights, as the
// heuristic reads it from "bandwidthGapBetweenDomains"; empty with fewer
// than two locations.
std::string bandwidthGap(const ase::Manifest& manifest);

// Rebuilds streamIndexBases from the manifest's tracks and gives the
// profile of the last video stream (-1 without one).
int32_t rebuildStreamIndexBases(const ase::Manifest& manifest, ManifestMetaData& record);

// The media-control code an engine streaming failure maps to.
uint32_t streamingFailureCode(int32_t engineCode);
// [ZVErr_ASError carrying the engine code, the mapped code,
// ZVErr_MC_StreamingFailure] from the bottom up.
ZVErr streamingFailureError(int32_t engineCode);

// Parameter readers: an empty value gives the default; readBool takes
// "true" and "1" as true and any other text as false; the number readers
// take a leading decimal number and give the default when there is none.
bool readBool(const ase::IAseConfigParameter& config, const std::string& name, bool fallback);
int64_t readInt(const ase::IAseConfigParameter& config, const std::string& name, int64_t fallback);
uint64_t readUnsigned(const ase::IAseConfigParameter& config, const std::string& name, uint64_t fallback);

// The reporter switches and limits read at open.
struct ReportingSwitches {
    uint32_t maxNetworkMonitorStore = 4096;
    bool dlreqLogs = true;
    bool dlreqErrorLogs = true;
    bool reportLogs = true;
    bool dlreportLogs = false;
    bool dlreportErrorLogs = false;
    bool endplayNetworkMonitorState = false;
    int64_t dlreportMinimumGap = 250;
    int64_t dlreportMinimumData = 500;
    std::string tcpinfoFields;
    // The per-request logs after sampling (one session in
    // "verbosePlaybackInfoDenominator", 100 by default).
    bool sampledDlreqLogs = true;
    // Milliseconds open sleeps before it goes on; 0 for none.
    int64_t artificialDelayMs = 0;
};
// randomValue: the session's draw for the per-request log sampling.
ReportingSwitches readReportingSwitches(const ase::IAseConfigParameter& config, uint32_t randomValue);

// What the device adds to the streaming parameters before the engine is
// built: buffer sizes, the algorithm-2 preset, the switch and skip-back
// capabilities of the track's 2D or 3D variant. loadVariant loads the
// variant's parameters over the plain ones ("3D" or empty) before the
// skip-back requirements are read. Gives minimumDataInDevice.
uint32_t applyDeviceValues(ase::IAseConfigParameter& config, const device::ISystem::Capability& capability,
                           uint32_t totalVideoBytes, uint32_t totalAudioBytes, int32_t algorithm,
                           bool stereo3d, const std::function<void(const std::string& variant)>& loadVariant);

// The two numbers of the "aggregate" record of the download-speed entry
// (first and fourth value). The network monitor keeps that entry as encoded
// JSON; text records in the older "n,n,n,n,name,word," form are read too.
// ZVErr_NotReady when empty or when the monitor's entry has no aggregate yet;
// ZVErr_IOError when the text is neither form.
ZVErr aggregateStatistics(const std::string& stored, int32_t& first, int32_t& second);

}  // namespace PlayerStreamRules

}  // namespace mediacontrol
}  // namespace quorvex

#endif
