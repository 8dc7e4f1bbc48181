#include "PlayerStreamRules.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "IAseConfigParameter.h"
#include "Log.h"
#include "Manifest.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZVError.h"

namespace quorvex {
namespace mediacontrol {
namespace PlayerStreamRules {

namespace {

bool inRange(int32_t value, int32_t low, int32_t high) {
    return value >= low && value <= high;
}

// A leading signed decimal number of the text; false when there is none.
bool leadingNumber(const std::string& text, int64_t& out) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    out = value;
    return true;
}

}  // namespace

int32_t profileOfStreamKey(const std::string& streamKey) {
    std::istringstream words(streamKey);
    std::string first, second, third;
    if (!(words >> first >> second) || (words >> third)) return -1;
    int64_t value = 0;
    if (!leadingNumber(first, value) || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int32_t>(value);
}

int32_t profileFamily(int32_t profile) {
    if (inRange(profile, 1, 5) || inRange(profile, 0x6001, 0x6003)) return 0;
    if (inRange(profile, 6, 16) || inRange(profile, 0x6004, 0x6007)) return 1;
    if (inRange(profile, 17, 20) || inRange(profile, 0x6008, 0x600B)) return 2;
    return 255;
}

bool isClearContent(int32_t profile) {
    if (inRange(profile, 1, 12) || inRange(profile, 17, 20)) return false;
    return profile != 0x6003 && profile != 0x6004 && profile != 0x6007;
}

void largestVideoSize(const device::ISystem::Capability& capability, uint32_t& width, uint32_t& height) {
    width = 0;
    height = 0;
    auto sizeOf = [](int32_t profile, uint32_t& w, uint32_t& h) {
        switch (profile) {
            case 13:
                w = 320, h = 240;
                break;
            case 2:
            case 6:
                w = 640, h = 480;
                break;
            case 3:
            case 7:
            case 10:
            case 14:
                w = 720, h = 480;
                break;
            case 4:
            case 8:
            case 11:
            case 15:
                w = 1280, h = 720;
                break;
            default:
                w = 1920, h = 1080;
                break;
        }
    };
    for (const auto* list : {&capability.videoProfiles, &capability.unavailableVideoProfiles}) {
        for (const int32_t profile : *list) {
            uint32_t w = 0, h = 0;
            sizeOf(profile, w, h);
            width = std::max(width, w);
            height = std::max(height, h);
        }
    }
}

ZVErr chooseTracks(const ase::Manifest& manifest, const std::string& preferredAudioTrackId, int32_t videoType,
                   ManifestMetaData& out) {
    out = ManifestMetaData();
    for (size_t i = 0; i < manifest.tracks.size(); ++i) {
        const auto& track = manifest.tracks[i];
        if (!track) continue;
        if (track->type == ase::ManifestTrack::AUDIO) {
            out.audioTracks.push_back(static_cast<int32_t>(i));
            const int32_t position = static_cast<int32_t>(out.audioTracks.size()) - 1;
            if (!preferredAudioTrackId.empty() && preferredAudioTrackId == track->trackId)
                out.defaultAudio = position;
            else if (out.defaultAudio == -1 && track->isNative)
                out.defaultAudio = position;
        } else if (track->type == ase::ManifestTrack::VIDEO) {
            out.videoTracks.push_back(static_cast<int32_t>(i));
            const bool wanted3d = videoType == 1;
            const bool matches = (videoType == 0 || videoType == 1) && track->stereo3d == wanted3d;
            if (out.selectedVideo == -1 && matches)
                out.selectedVideo = static_cast<int32_t>(out.videoTracks.size()) - 1;
        }
    }
    if (out.defaultAudio == -1) {
        base::Log::warn(TRACE_MEDIACONTROL, "No default audio track found, using 0");
        out.defaultAudio = 0;
    }
    if (out.selectedVideo == -1) {
        base::Log::error(TRACE_MEDIACONTROL, "No matching video track found for %s",
                         videoType != 0 ? "3D" : "2D");
        return ZVErr(ZVErr_BadParameter);
    }
    out.selectedAudio = out.defaultAudio;
    return ZVErr();
}

std::string bandwidthGap(const ase::Manifest& manifest) {
    if (manifest.servingLocations.size() < 2 || !manifest.servingLocations[0] ||
        !manifest.servingLocations[1])
        return std::string();
    const int64_t a = manifest.servingLocations[0]->weight;
    const int64_t b = manifest.servingLocations[1]->weight;
    return std::to_string(a > b ? a - b : b - a);
}

int32_t rebuildStreamIndexBases(const ase::Manifest& manifest, ManifestMetaData& record) {
    record.streamIndexBases.clear();
    int32_t count = 0;
    int32_t profile = -1;
    for (const auto& track : manifest.tracks) {
        record.streamIndexBases.push_back(count);
        if (!track) continue;
        count += static_cast<int32_t>(track->streams.size());
        if (track->type != ase::ManifestTrack::VIDEO) continue;
        for (const auto& stream : track->streams)
            if (stream) profile = profileOfStreamKey(stream->streamKey);
    }
    return profile;
}

uint32_t streamingFailureCode(int32_t code) {
    if (code == -300 || inRange(code, -157, -155) || inRange(code, -153, -150) || inRange(code, -69, -52) ||
        code == -50)
        return ZVErr_MC_ConnectionFailure;
    if (code == -18) return ZVErr_MC_StreamingInitFailure;
    return ZVErr_MC_EncodingError;
}

ZVErr streamingFailureError(int32_t engineCode) {
    ZVErr error;
    error.pushError(std::make_shared<base::ASError>(engineCode));
    error.push(streamingFailureCode(engineCode));
    error.push(ZVErr_MC_StreamingFailure);
    return error;
}

bool readBool(const ase::IAseConfigParameter& config, const std::string& name, bool fallback) {
    const std::string value = config.getParameter(name);
    if (value.empty()) return fallback;
    return value == "true" || value == "1";
}

int64_t readInt(const ase::IAseConfigParameter& config, const std::string& name, int64_t fallback) {
    int64_t value = 0;
    return leadingNumber(config.getParameter(name), value) ? value : fallback;
}

uint64_t readUnsigned(const ase::IAseConfigParameter& config, const std::string& name, uint64_t fallback) {
    const std::string text = config.getParameter(name);
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '-') return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);
    if (end == begin || errno == ERANGE) return fallback;
    return value;
}

ReportingSwitches readReportingSwitches(const ase::IAseConfigParameter& config, uint32_t randomValue) {
    ReportingSwitches out;
    const uint64_t store = readUnsigned(config, "maxNetworkMonitorStore", 4096);
    out.maxNetworkMonitorStore = (store < 64 || store > 65536) ? 4096 : static_cast<uint32_t>(store);
    out.dlreqLogs = readBool(config, "enableDlreqLogs", true);
    out.dlreqErrorLogs = readBool(config, "enableDlreqErrorLogs", true);
    out.reportLogs = readBool(config, "enableReportLogs", true);
    out.dlreportLogs = readBool(config, "enableDlreportLogs", false);
    out.dlreportErrorLogs = readBool(config, "enableDlreportErrorLogs", false);
    out.endplayNetworkMonitorState = readBool(config, "enableEndplayNetworkMonitorState", false);
    out.dlreportMinimumGap = readInt(config, "dlreportMinimumGap", 250);
    if (out.dlreportMinimumGap < 0 || out.dlreportMinimumGap > 10000) out.dlreportMinimumGap = 250;
    out.dlreportMinimumData = readInt(config, "dlreportMinimumData", 500);
    if (out.dlreportMinimumData < 0 || out.dlreportMinimumData > 10000) out.dlreportMinimumData = 500;
    out.tcpinfoFields = config.getParameter("tcpinfoFields");
    out.sampledDlreqLogs = out.dlreqLogs;
    if (out.dlreqLogs) {
        const int64_t denominator = readInt(config, "verbosePlaybackInfoDenominator", 100);
        // A negative denominator samples by its magnitude rather than dividing
        // by a negative number.
        const uint64_t n =
            denominator < 0 ? static_cast<uint64_t>(-denominator) : static_cast<uint64_t>(denominator);
        out.sampledDlreqLogs = n != 0 && randomValue % n == 0;
    }
    if (!config.getParameter("artificialDelay").empty())
        out.artificialDelayMs = std::max<int64_t>(0, readInt(config, "artificialDelay", 0));
    return out;
}

uint32_t applyDeviceValues(ase::IAseConfigParameter& config, const device::ISystem::Capability& capability,
                           uint32_t totalVideoBytes, uint32_t totalAudioBytes, int32_t algorithm,
                           bool stereo3d,
                           const std::function<void(const std::string& variant)>& loadVariant) {
    config.setParameter("totalBufferSize", std::to_string(totalVideoBytes));
    config.setParameter("totalAudioBufferSize", std::to_string(totalAudioBytes));
    config.setParameter("drainedBuffer", std::to_string(std::min<uint32_t>(totalVideoBytes / 4, 1048576)));
    if (algorithm == 2) {
        static const char* const kPreset[][2] = {
            {"maxBufferingTime", "4000"},
            {"minPrebufSize", "6000"},
            {"bandwidthMargin", "20"},
            {"initThroughputMeasureDataSize", "65536"},
            {"maxThroughputMeasureTime", "10000"},
            {"highStreamTransitionWindow", "1200000"},
            {"highStreamRetentionWindow", "180000"},
            {"tcpConnectTimeout", "15000"},
            {"httpConnectionStallTimeout", "15000"},
        };
        for (const auto& entry : kPreset) config.setParameter(entry[0], entry[1]);
    }
    config.setParameter("pipelineEnabled", "true");
    config.setParameter("maxPendingBufferPercent", "10");
    config.setParameter("maxParallelConnections", "3");
    config.setParameter("audioSocketReceiveBufferSize", "32768");

    const bool seamless =
        stereo3d ? capability.support3DVideoSeamlessSwitch : capability.supportVideoSeamlessSwitch;
    const bool skipBack = stereo3d ? capability.support3DVideoSkipBack : capability.supportVideoSkipBack;
    config.setParameter("supportVideoSeamlessSwitch", seamless ? "true" : "false");
    if (loadVariant) loadVariant(stereo3d ? "3D" : "");

    const int64_t videoNeeded = stereo3d ? readInt(config, "minVideoBufferRequiredFor3DSkipBack", 33554432)
                                         : readInt(config, "minVideoBufferRequiredForSkipBack", 25165824);
    const int64_t audioNeeded = readInt(config, "minAudioBufferRequiredForSkipBack", 1048576);
    const bool enable = skipBack && static_cast<int64_t>(totalVideoBytes) >= videoNeeded &&
                        static_cast<int64_t>(totalAudioBytes) >= audioNeeded;
    config.setParameter("enableVideoSkipBack", enable ? "true" : "false");
    const uint64_t minimum = readUnsigned(config, "minimumDataInDevice", 1000);
    return minimum > UINT32_MAX ? 1000 : static_cast<uint32_t>(minimum);
}

ZVErr aggregateStatistics(const std::string& stored, int32_t& first, int32_t& second) {
    if (stored.empty()) return ZVErr(ZVErr_NotReady);
    // The network monitor's own entry is a deflated, Base64-encoded document
    // that carries no aggregate record: nothing to report yet, not a fault.
    std::string decoded;
    if (base::ZLib::uncompressBase64(decoded, stored).ok() && !decoded.empty()) return ZVErr(ZVErr_NotReady);

    const char* cursor = stored.c_str();
    while (*cursor) {
        long long values[4];
        char name[64];
        char word[64];
        int used = 0;
        // integer, separator, x4, then two words each followed by a separator.
        const int got = std::sscanf(cursor, "%lld%*c%lld%*c%lld%*c%lld%*c%63[^,;\n]%*c%63[^,;\n]%*c%n",
                                    &values[0], &values[1], &values[2], &values[3], name, word, &used);
        if (got < 6 || used <= 0) return ZVErr(ZVErr_IOError);
        std::string recordName(name);
        while (!recordName.empty() && (recordName.back() == ' ' || recordName.back() == '\t'))
            recordName.pop_back();
        while (!recordName.empty() && (recordName.front() == ' ' || recordName.front() == '\t'))
            recordName.erase(recordName.begin());
        if (recordName == "aggregate") {
            first = static_cast<int32_t>(values[0]);
            second = static_cast<int32_t>(values[3]);
            return ZVErr();
        }
        cursor += used;
        while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n') ++cursor;
    }
    return ZVErr(ZVErr_IOError);
}

}  // namespace PlayerStreamRules
}  // namespace mediacontrol
}  // namespace quorvex
