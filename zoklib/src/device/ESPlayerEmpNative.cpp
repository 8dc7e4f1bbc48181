#include "ESPlayerEmpNative.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Ex2LegacyEMPPlayer.h"
#include "SampleWriterNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

namespace {

const char* const TAG = "ESPlayerEmpNative";
const char* const PTS_UNKNOWN = "4294967295";

// How an operation traces its command.
enum LogStyle { LOG_NONE, LOG_PLAIN, LOG_TIMED, LOG_ENTRY_ONLY };

std::string number(long long value) {
    char text[32] = {};
    std::snprintf(text, sizeof(text), "%lld", value);
    return text;
}

const char* shown(const std::string& reply) {
    return reply.empty() ? "NULL" : reply.c_str();
}

void timedLine(const char* name, const char* marker, const std::string* reply, int line) {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (reply)
        printf("[%lds %3ldms][%s] [%s]<%d> %s %s ret[%s] \n", static_cast<long>(now.tv_sec % 10000),
               static_cast<long>(now.tv_nsec / 1000000), TAG, name, line, marker, name, shown(*reply));
    else
        printf("[%lds %3ldms][%s] [%s]<%d> %s %s \n", static_cast<long>(now.tv_sec % 10000),
               static_cast<long>(now.tv_nsec / 1000000), TAG, name, line, marker, name);
}

enum ReplyReading { READ_OK, READ_UNREADABLE, READ_NEGATIVE };

// A whole decimal reply that fits the type; negatives are told apart.
template <typename T>
ReplyReading readReply(const std::string& reply, T& out, long long max, long long& value) {
    if (reply.empty()) return READ_UNREADABLE;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(reply.c_str(), &end, 10);
    if (end != reply.c_str() + reply.size() || errno == ERANGE || value > max) return READ_UNREADABLE;
    if (value < 0) return READ_NEGATIVE;
    out = static_cast<T>(value);
    return READ_OK;
}

}  // namespace

ESPlayerEmpNative::ESPlayerEmpNative() : m_pEx2LegacyEMPPlayer(new qox::Ex2LegacyEMPPlayer()) {
    Open();
}

ESPlayerEmpNative::~ESPlayerEmpNative() {
    Close();
}

void ESPlayerEmpNative::Close() {
    if (!m_pEx2LegacyEMPPlayer) return;
    Stop();
    m_pEx2LegacyEMPPlayer->Close();
    delete m_pEx2LegacyEMPPlayer;
    m_pEx2LegacyEMPPlayer = nullptr;
}

#define REQUIRE_CONNECTION(name)                                                                \
    do {                                                                                        \
        if (!m_pEx2LegacyEMPPlayer) {                                                           \
            printf("[%s] [%s]<%d> Ex2LegacyEMPPlayer object is NULL. \n", TAG, name, __LINE__); \
            return false;                                                                       \
        }                                                                                       \
    } while (0)

bool ESPlayerEmpNative::Open() {
    REQUIRE_CONNECTION("Open");
    const bool opened = m_pEx2LegacyEMPPlayer->OpenPlugin("Quorvex40Player", "1.000", "Quorvex40Player");
    printf("[%s] [%s]<%d> Ex2LegacyEMPPlayer Open returns %s. \n", TAG, "Open", __LINE__,
           opened ? "true" : "false");
    return opened;
}

bool ESPlayerEmpNative::SetESPlayerEmpCaller(int32_t caller) {
    REQUIRE_CONNECTION("SetESPlayerEmpCaller");
    printf("[%s] [%s]<%d> call by this[%p], caller[%d] \n", TAG, "SetESPlayerEmpCaller", __LINE__,
           static_cast<void*>(this), caller);
    return m_pEx2LegacyEMPPlayer->SetESPlayerEmpCaller(caller);
}

bool ESPlayerEmpNative::SetESPlayerCallback(IESPlayerCallback* callback) {
    REQUIRE_CONNECTION("SetESPlayerCallback");
    if (!callback) {
        printf("[%s] [%s]<%d> IESPlayerCallback object is NULL. \n", TAG, "SetESPlayerCallback", __LINE__);
        return false;
    }
    m_pEx2LegacyEMPPlayer->setCallback(callback);
    printf("[%s] [%s]<%d> For Ex2LegacyEMPPlayer[%d][%p], m_pESPlayerCallback[%p] is registered. \n", TAG,
           "SetESPlayerCallback", __LINE__, m_pEx2LegacyEMPPlayer->caller(),
           static_cast<void*>(m_pEx2LegacyEMPPlayer), static_cast<void*>(callback));
    return true;
}

bool ESPlayerEmpNative::IsLost() const {
    return m_pEx2LegacyEMPPlayer && m_pEx2LegacyEMPPlayer->IsLost();
}

uint8_t* ESPlayerEmpNative::GetShmAddress() const {
    return m_pEx2LegacyEMPPlayer ? m_pEx2LegacyEMPPlayer->shmAddress() : nullptr;
}

bool ESPlayerEmpNative::simpleCommand(int32_t code, const char* name, int logStyle) {
    REQUIRE_CONNECTION(name);
    if (logStyle == LOG_TIMED)
        timedLine(name, "+++", nullptr, __LINE__);
    else if (logStyle == LOG_PLAIN || logStyle == LOG_ENTRY_ONLY)
        printf("[%s] [%s]<%d> +++ %s \n", TAG, name, __LINE__, name);
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute(number(code), "", "", "", "");
    if (logStyle == LOG_TIMED)
        timedLine(name, "---", &reply, __LINE__);
    else if (logStyle == LOG_PLAIN)
        printf("[%s] [%s]<%d> --- %s ret[%s] \n", TAG, name, __LINE__, name, shown(reply));
    return reply == qox::Ex2LegacyEMPPlayer::REPLY_TRUE;
}

bool ESPlayerEmpNative::IsCreated() {
    return simpleCommand(2, "IsCreated", LOG_NONE);
}
bool ESPlayerEmpNative::Init() {
    return simpleCommand(3, "Init", LOG_TIMED);
}
bool ESPlayerEmpNative::Play() {
    return simpleCommand(4, "Play", LOG_TIMED);
}
bool ESPlayerEmpNative::Pause() {
    return simpleCommand(5, "Pause", LOG_PLAIN);
}
bool ESPlayerEmpNative::Flush() {
    return simpleCommand(6, "Flush", LOG_PLAIN);
}
bool ESPlayerEmpNative::FlushAudio() {
    return simpleCommand(7, "FlushAudio", LOG_PLAIN);
}
bool ESPlayerEmpNative::Stop() {
    return simpleCommand(8, "Stop", LOG_ENTRY_ONLY);
}
bool ESPlayerEmpNative::SetFormat3D() {
    return simpleCommand(9, "SetFormat3D", LOG_PLAIN);
}

bool ESPlayerEmpNative::SetOutputArea(const IPlaybackGroup::Rect& area) {
    REQUIRE_CONNECTION("SetOutputArea");
    const std::string x = number(area.x), y = number(area.y), w = number(area.width), h = number(area.height);
    printf("[%s] [%s]<%d> +++ SetOutputArea X_Y_W_H[%s, %s, %s, %s] \n", TAG, "SetOutputArea", __LINE__,
           x.c_str(), y.c_str(), w.c_str(), h.c_str());
    std::string reply;
    // Any answer but "F" is success, an empty one too; no answer at all (the
    // plug-in is not there) is not.
    const bool reached = m_pEx2LegacyEMPPlayer->Execute("10", {x, y, w, h}, &reply) >= 0;
    printf("[%s] [%s]<%d> --- SetOutputArea ret[%s] \n", TAG, "SetOutputArea", __LINE__, shown(reply));
    if (!reached || reply == qox::Ex2LegacyEMPPlayer::REPLY_FALSE) {
        printf("[%s] [%s]<%d> SetOutputArea failed. \n", TAG, "SetOutputArea", __LINE__);
        return false;
    }
    printf("[%s] [%s]<%d> SetOutputArea X_Y_W_H[%d, %d, %d, %d] \n", TAG, "SetOutputArea", __LINE__, area.x,
           area.y, area.width, area.height);
    return true;
}

std::string ESPlayerEmpNative::pixelAspectText(const std::vector<PixelAspectRatioInfo>& entries) {
    std::string text;
    text.reserve(entries.size() * 16);
    for (const PixelAspectRatioInfo& entry : entries) {
        const uint32_t fields[4] = {entry.width, entry.height, entry.pixelAspectRatioX,
                                    entry.pixelAspectRatioY};
        text.append(reinterpret_cast<const char*>(fields), sizeof(fields));
    }
    return text;
}

bool ESPlayerEmpNative::SetPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& entries) {
    REQUIRE_CONNECTION("SetPixelAspectRatio");
    if (entries.empty()) {
        printf("[%s] [%s]<%d> No PixelAspectRatioInfo. \n", TAG, "SetPixelAspectRatio", __LINE__);
        return false;
    }
    const std::string count = number(static_cast<long long>(entries.size()));
    printf("[%s] [%s]<%d> +++ SetPixelAspectRatio NumberOfVideo[%s] \n", TAG, "SetPixelAspectRatio", __LINE__,
           count.c_str());
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute("11", count, pixelAspectText(entries), "", "");
    printf("[%s] [%s]<%d> --- SetPixelAspectRatio ret[%s] \n", TAG, "SetPixelAspectRatio", __LINE__,
           shown(reply));
    return reply == qox::Ex2LegacyEMPPlayer::REPLY_TRUE;
}

bool ESPlayerEmpNative::SetVideoStreamInfo(const VideoAttributes* attributes, bool& streamInfoSet) {
    REQUIRE_CONNECTION("SetVideoStreamInfo");
    if (!attributes) {
        printf("[%s] [%s]<%d> VideoAttributes parameter is NULL. \n", TAG, "SetVideoStreamInfo", __LINE__);
        return false;
    }
    std::string format3D = qox::Ex2LegacyEMPPlayer::REPLY_FALSE;
    if (attributes->mFormat3D == MVC_SPLIT)
        format3D = qox::Ex2LegacyEMPPlayer::REPLY_TRUE;
    else if (attributes->mFormat3D != NOT_3D)
        printf("[%s] [%s]<%d> Not Supported Format3D[%d] \n", TAG, "SetVideoStreamInfo", __LINE__,
               static_cast<int>(attributes->mFormat3D));
    printf("[%s] [%s]<%d> +++ SetVideoStreamInfo Format3D[%s] \n", TAG, "SetVideoStreamInfo", __LINE__,
           format3D.c_str());
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute(
        "12", attributes->mCodecParam, number(attributes->mTimescale), number(attributes->mFrameDuration),
        format3D, number(attributes->mWidth), number(attributes->mHeight),
        number(attributes->mPixelAspectRatioX), number(attributes->mPixelAspectRatioY), "", "");
    printf("[%s] [%s]<%d> --- SetVideoStreamInfo ret[%s] \n", TAG, "SetVideoStreamInfo", __LINE__,
           shown(reply));
    if (reply != qox::Ex2LegacyEMPPlayer::REPLY_TRUE) return false;
    streamInfoSet = true;
    return true;
}

bool ESPlayerEmpNative::SetAudioStreamInfo(const AudioAttributes* attributes, bool& streamInfoSet) {
    REQUIRE_CONNECTION("SetAudioStreamInfo");
    if (!attributes) {
        printf("[%s] [%s]<%d> AudioAttributes parameter is NULL. \n", TAG, "SetAudioStreamInfo", __LINE__);
        return false;
    }
    std::string specific;
    if (attributes->mCodecSpecificData)
        specific.assign(reinterpret_cast<const char*>(attributes->mCodecSpecificData),
                        attributes->mCodecSpecificDataLen);
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute(
        "13", attributes->mCodecParam, number(attributes->mNumberOfChannels),
        number(attributes->mSamplesPerSecond), number(attributes->mBytesPerSecond),
        number(attributes->mBlockAlignment), specific, "", "", "", "");
    if (reply != qox::Ex2LegacyEMPPlayer::REPLY_TRUE) return false;
    streamInfoSet = true;
    return true;
}

bool ESPlayerEmpNative::t_CreateStrSubData(std::string& text, const std::vector<uint32_t>& map,
                                           uint32_t sampleSize) {
    if (map.empty()) {
        const uint32_t pair[2] = {sampleSize, 0};
        text.assign(reinterpret_cast<const char*>(pair), sizeof(pair));
        return true;
    }
    if (map.size() % 2 != 0) {
        printf("[%s] [%s]<%d> ERROR : Subsample size[%d] isn't a multiple of 2. \n", TAG,
               "t_CreateStrSubData", __LINE__, static_cast<int>(map.size()));
        return false;
    }
    // Summed wide: entries that wrap 32 bits must not pass as a match.
    uint64_t total = 0;
    for (uint32_t entry : map) total += entry;
    if (total > sampleSize) {
        printf("[%s] [%s]<%d> ERROR : totalSubsample[%d] > sampleSize[%d] \n", TAG, "t_CreateStrSubData",
               __LINE__, static_cast<int>(total), static_cast<int>(sampleSize));
        return false;
    }
    text.assign(reinterpret_cast<const char*>(map.data()), map.size() * sizeof(uint32_t));
    if (total < sampleSize) {
        const uint32_t pair[2] = {sampleSize - static_cast<uint32_t>(total), 0};
        text.append(reinterpret_cast<const char*>(pair), sizeof(pair));
    }
    return true;
}

bool ESPlayerEmpNative::SubmitPacketVideo(SampleWriterNative* writer, bool& streamInfoSet, int32_t format3D) {
    REQUIRE_CONNECTION("SubmitPacketVideo");
    if (!writer) {
        printf("[%s] [%s]<%d> +++ SubmitPacketVideo EndOfStream \n", TAG, "SubmitPacketVideo", __LINE__);
        const std::string reply =
            m_pEx2LegacyEMPPlayer->Execute("16", "T", "", "0", "0", "F", "", "", "", "", "");
        printf("[%s] [%s]<%d> --- SubmitPacketVideo ret[%s] \n", TAG, "SubmitPacketVideo", __LINE__,
               shown(reply));
        return reply == qox::Ex2LegacyEMPPlayer::REPLY_TRUE;
    }
    const bool split = format3D == MVC_SPLIT;
    const uint32_t size0 = writer->getViewSize(0);
    const uint32_t size1 = split ? writer->getViewSize(1) : 0;
    const bool shm = writer->isUsingSharedMemory();
    std::string shmOn = shm ? "T" : "F";
    // The reused buffers keep their capacity; only what this packet carries
    // is sent.
    m_videoBuffer.clear();
    m_videoBuffer2.clear();
    const uint8_t* data0 = writer->getViewData(0);
    const uint8_t* data1 = split ? writer->getViewData(1) : nullptr;
    if (!shm && size0 && data0) m_videoBuffer.assign(reinterpret_cast<const char*>(data0), size0);
    if (!shm && size1 && data1) m_videoBuffer2.assign(reinterpret_cast<const char*>(data1), size1);

    std::string pts = PTS_UNKNOWN;
    std::string encrypted = "F", iv, map0, map1;
    if (const ISampleAttributes* sample = writer->getSampleAttributes()) {
        const MediaAttributes* media = sample->getMediaAttributes();
        if (media && media->mVideoAttributes) {
            if (!streamInfoSet && sample->hasNewMediaAttributes())
                SetVideoStreamInfo(media->mVideoAttributes, streamInfoSet);
            const size_t blobs = media->mVideoAttributes->mCodecSpecificDataLen.size();
            if (blobs != 1 && blobs != 2)
                printf("[%s] [%s]<%d> ERROR : Wrong mCodecSpecificDataLen[%d]. \n", TAG, "SubmitPacketVideo",
                       __LINE__, static_cast<int>(blobs));
        }
        pts = number(sample->getPTS());
        if (sample->getAlgorithmID() != 0) {
            encrypted = "T";
            if (sample->getIVData())
                iv.assign(reinterpret_cast<const char*>(sample->getIVData()), sample->getIVSize());
            if (!t_CreateStrSubData(map0, sample->getSubsampleMapping(0), size0)) map0.clear();
            if (split && !t_CreateStrSubData(map1, sample->getSubsampleMapping(1), size1)) map1.clear();
        }
    }
    const std::string reply =
        m_pEx2LegacyEMPPlayer->Execute("14", shmOn, m_videoBuffer, number(size0), m_videoBuffer2,
                                       split ? number(size1) : "0", pts, encrypted, iv, map0, map1);
    return reply == qox::Ex2LegacyEMPPlayer::REPLY_TRUE;
}

bool ESPlayerEmpNative::SubmitPacketAudio(SampleWriterNative* writer, bool& streamInfoSet) {
    REQUIRE_CONNECTION("SubmitPacketAudio");
    if (!writer) {
        printf("[%s] [%s]<%d> SampleWriterNative object is NULL. \n", TAG, "SubmitPacketAudio", __LINE__);
        return false;
    }
    const ISampleAttributes* sample = writer->getSampleAttributes();
    if (sample) {
        const MediaAttributes* media = sample->getMediaAttributes();
        if (media && media->mAudioAttributes) SetAudioStreamInfo(media->mAudioAttributes, streamInfoSet);
    }
    const uint32_t size = writer->getViewSize(0);
    const bool shm = writer->isUsingSharedMemory();
    m_audioBuffer.clear();
    const uint8_t* data = writer->getViewData(0);
    if (!shm && size && data) m_audioBuffer.assign(reinterpret_cast<const char*>(data), size);
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute(
        "15", shm ? "T" : "F", m_audioBuffer, number(size), sample ? number(sample->getPTS()) : PTS_UNKNOWN);
    return reply == qox::Ex2LegacyEMPPlayer::REPLY_TRUE;
}

bool ESPlayerEmpNative::parseCountReply(const std::string& reply, int32_t& count) {
    long long value = 0;
    return readReply(reply, count, INT32_MAX, value) == READ_OK;
}

bool ESPlayerEmpNative::parsePositionReply(const std::string& reply, int64_t& position) {
    long long value = 0;
    return readReply(reply, position, INT64_MAX, value) == READ_OK;
}

bool ESPlayerEmpNative::GetNumberOfPacketsInPktQueue(int32_t& count) {
    REQUIRE_CONNECTION("GetNumberOfPacketsInPktQueue");
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute("17", "", "", "", "");
    if (reply == qox::Ex2LegacyEMPPlayer::REPLY_FALSE) {
        printf("[%s] [%s]<%d> KorriMux PktQueue not ready. \n", TAG, "GetNumberOfPacketsInPktQueue",
               __LINE__);
        return false;
    }
    long long value = 0;
    const ReplyReading reading = readReply(reply, count, INT32_MAX, value);
    if (reading == READ_NEGATIVE) {
        printf("[%s] [%s]<%d> ERROR : Wrong value[%d]. \n", TAG, "GetNumberOfPacketsInPktQueue", __LINE__,
               static_cast<int>(value));
        return false;
    }
    if (reading != READ_OK) {
        printf("[%s] [%s]<%d> ERROR : GetNumberOfPacketsInPktQueue send Wrong message[%s] by this[%p]. \n",
               TAG, "GetNumberOfPacketsInPktQueue", __LINE__, shown(reply), static_cast<void*>(this));
        return false;
    }
    return true;
}

bool ESPlayerEmpNative::GetCurrentPosition(int64_t& position) {
    REQUIRE_CONNECTION("GetCurrentPosition");
    printf("[%s] [%s]<%d> +++ GetCurrentPosition \n", TAG, "GetCurrentPosition", __LINE__);
    const std::string reply = m_pEx2LegacyEMPPlayer->Execute("18", "", "", "", "");
    printf("[%s] [%s]<%d> --- GetCurrentPosition ret[%s] \n", TAG, "GetCurrentPosition", __LINE__,
           shown(reply));
    if (reply == qox::Ex2LegacyEMPPlayer::REPLY_FALSE) {
        printf("[%s] [%s]<%d> KorriMux not ready. \n", TAG, "GetCurrentPosition", __LINE__);
        return false;
    }
    long long value = 0;
    const ReplyReading reading = readReply(reply, position, INT64_MAX, value);
    if (reading == READ_NEGATIVE) {
        printf("[%s] [%s]<%d> ERROR : Wrong value[%lld]. \n", TAG, "GetCurrentPosition", __LINE__, value);
        return false;
    }
    if (reading != READ_OK) {
        printf("[%s] [%s]<%d> ERROR : GetCurrentPosition send Wrong message[%s]. \n", TAG,
               "GetCurrentPosition", __LINE__, shown(reply));
        return false;
    }
    return true;
}

#undef REQUIRE_CONNECTION

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
