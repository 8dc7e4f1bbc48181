#ifndef QUORVEX_DEVICE_ESPLAYEREMPCONNECTION_H
#define QUORVEX_DEVICE_ESPLAYEREMPCONNECTION_H

#include "ESPlayerEmpNative.h"
#include "IESPlayerEmp.h"
#include "SampleWriterNative.h"

namespace quorvex {
namespace device {
namespace esplayer {

// The TV player plug-in through its adapter: what IESPlayerEmp::create
// hands out unless a test put a scripted plug-in in its place.
class ESPlayerEmpConnection : public IESPlayerEmp {
public:
    bool SetESPlayerEmpCaller(int32_t caller) override { return m_adapter.SetESPlayerEmpCaller(caller); }
    bool SetESPlayerCallback(IESPlayerCallback* callback) override {
        return m_adapter.SetESPlayerCallback(callback);
    }
    std::unique_ptr<IPacketWriter> createWriter(int32_t format3D, uint32_t shmSize) override;

    bool Init() override { return m_adapter.Init(); }
    bool Play() override { return m_adapter.Play(); }
    bool Pause() override { return m_adapter.Pause(); }
    bool Flush() override { return m_adapter.Flush(); }
    bool FlushAudio() override { return m_adapter.FlushAudio(); }
    bool Stop() override { return m_adapter.Stop(); }
    bool SetOutputArea(const IPlaybackGroup::Rect& area) override { return m_adapter.SetOutputArea(area); }
    bool SetPixelAspectRatioInfo(const std::vector<PixelAspectRatioInfo>& entries) override {
        return m_adapter.SetPixelAspectRatioInfo(entries);
    }
    bool SetVideoStreamInfo(const VideoAttributes* attributes, bool& streamInfoSet) override {
        return m_adapter.SetVideoStreamInfo(attributes, streamInfoSet);
    }
    bool SetAudioStreamInfo(const AudioAttributes* attributes, bool& streamInfoSet) override {
        return m_adapter.SetAudioStreamInfo(attributes, streamInfoSet);
    }
    bool SubmitPacketVideo(IPacketWriter* writer, bool& streamInfoSet, int32_t format3D) override;
    bool SubmitPacketAudio(IPacketWriter* writer, bool& streamInfoSet) override;
    bool GetNumberOfPacketsInPktQueue(int32_t& count) override {
        return m_adapter.GetNumberOfPacketsInPktQueue(count);
    }
    bool GetCurrentPosition(int64_t& position) override { return m_adapter.GetCurrentPosition(position); }
    bool IsLost() override { return m_adapter.IsLost(); }

private:
    // A sample writer on this connection's segment.
    class Writer : public IPacketWriter {
    public:
        explicit Writer(int32_t format3D) : native(format3D) {}
        Status initSample(const ISampleAttributes& attributes) override {
            return native.initSample(attributes);
        }
        uint32_t write(const uint8_t* data, uint32_t length, uint32_t view) override {
            return native.write(data, length, view);
        }
        const ISampleAttributes* getSampleAttributes() const override { return native.getSampleAttributes(); }
        void reset() override { native.reset(); }

        SampleWriterNative native;
    };

    // Writers reach the adapter only through the connection that made them.
    static SampleWriterNative* nativeWriter(IPacketWriter* writer) {
        return writer ? &static_cast<Writer*>(writer)->native : nullptr;
    }

    ESPlayerEmpNative m_adapter;
};

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex

#endif
