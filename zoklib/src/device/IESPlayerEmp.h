#ifndef QUORVEX_DEVICE_IESPLAYEREMP_H
#define QUORVEX_DEVICE_IESPLAYEREMP_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "IESPlayerCallback.h"
#include "IPlaybackGroup.h"
#include "ISampleWriter.h"
#include "SampleAttributes.h"

namespace quorvex {
namespace device {
namespace esplayer {

// The TV player plug-in as the manager, the playback groups and the stream
// players use it: one connection per owner, already open when made. The
// connection also makes the sample writer that fills its shared memory, so
// that a packet is always submitted through the connection whose segment
// holds its bytes. create() hands out the plug-in adapter; tests put a
// scripted plug-in in its place with setFactory.
class IESPlayerEmp {
public:
    // One sample on its way to the plug-in.
    class IPacketWriter : public ISampleWriter {
    public:
        virtual const ISampleAttributes* getSampleAttributes() const = 0;
        // Forgets the current sample and frees the writer's own buffer.
        virtual void reset() = 0;
    };

    typedef std::function<std::unique_ptr<IESPlayerEmp>()> Factory;

    virtual ~IESPlayerEmp() = default;

    virtual bool SetESPlayerEmpCaller(int32_t caller) = 0;
    // Where the plug-in's events go; not owned.
    virtual bool SetESPlayerCallback(IESPlayerCallback* callback) = 0;
    // A writer attached to this connection's shared memory of shmSize
    // bytes (its own buffer only when the connection has no segment).
    virtual std::unique_ptr<IPacketWriter> createWriter(int32_t format3D, uint32_t shmSize) = 0;

    virtual bool Init() = 0;
    virtual bool Play() = 0;
    virtual bool Pause() = 0;
    virtual bool Flush() = 0;
    virtual bool FlushAudio() = 0;
    virtual bool Stop() = 0;
    virtual bool SetOutputArea(const IPlaybackGroup::Rect& area) = 0;
    virtual bool SetPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& entries) = 0;
    virtual bool SetVideoStreamInfo(const VideoAttributes* attributes, bool& streamInfoSet) = 0;
    virtual bool SetAudioStreamInfo(const AudioAttributes* attributes, bool& streamInfoSet) = 0;
    // A null writer sends the end of stream.
    virtual bool SubmitPacketVideo(IPacketWriter* writer, bool& streamInfoSet, int32_t format3D) = 0;
    virtual bool SubmitPacketAudio(IPacketWriter* writer, bool& streamInfoSet) = 0;
    virtual bool GetNumberOfPacketsInPktQueue(int32_t& count) = 0;
    virtual bool GetCurrentPosition(int64_t& position) = 0;
    // The plug-in is gone for good (its host died or stopped answering): no
    // command reaches it any more.
    virtual bool IsLost() { return false; }

    // A new connection, or null when none can be made.
    static std::unique_ptr<IESPlayerEmp> create();
    // Replaces what create() makes; an empty factory restores the default.
    static void setFactory(Factory factory);
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
